// "Rpt. Exec." against a command that always fails, for a long stretch: the
// error reports never pile up, no run starts while one is open, and the
// repeat goes on once a report is closed.
#include "tests/app/AppTestSupport.h"
#include "tests/app/RunTests.h"

#include <QElapsedTimer>
#include <QTest>

#ifndef DULMO_REPEAT_SECONDS
#define DULMO_REPEAT_SECONDS 60
#endif

class RepeatTest : public TFakeFormTest {
  Q_OBJECT

private slots:

  void failingCommandRepeated() {
    QElapsedTimer clock;
    clock.start();
    TErrorRecorder errors;
    QList<qint64> runStarts;
    QList<qint64> reportEnds;
    int runsWhileOpen = 0;
    FakeCommandHook = [&](const std::string& command) {
      if (command != "Card,Broken,")
        return;
      runStarts << clock.elapsed();
      if (errors.Open > 0)
        ++runsWhileOpen;
    };
    // The "box" stays open in a nested event loop, as a modal box does, so
    // the timer keeps ticking meanwhile. The user reads some reports at
    // once and some for several ticks.
    const int holdMs[] = {0, 200, 1300, 3000};
    errors.WhileOpen = [&] {
      QTest::qWait(holdMs[errors.Messages.size() % std::size(holdMs)]);
      reportEnds << clock.elapsed();
    };
    TFakeLibrary::Get().Fail("Card,Broken,", 3, "no card");
    form->Edit1->setText("Card,Broken,");
    form->CheckBox1->setChecked(true);
    while (clock.elapsed() < DULMO_REPEAT_SECONDS * 1000)
      QTest::qWait(50);
    form->CheckBox1->setChecked(false);
    QVERIFY(WaitFor([&] { return errors.Open == 0; }, 5000));

    QCOMPARE(errors.MaxOpen, 1);
    QCOMPARE(runsWhileOpen, 0);
    // Every run was reported, once, with the server's text.
    QCOMPARE(static_cast<std::size_t>(runStarts.size()), errors.Messages.size());
    for (const std::string& message : errors.Messages)
      QCOMPARE(message, std::string("no card"));
    // The repeat went on after reports of every length that was held.
    QVERIFY2(runStarts.size() > static_cast<qsizetype>(std::size(holdMs)),
             qPrintable(QString::number(runStarts.size())));
    // Each next run came only after the report before it had closed.
    for (qsizetype i = 0; i + 1 < runStarts.size(); ++i)
      QVERIFY2(runStarts[i + 1] >= reportEnds[i],
               qPrintable(QString("run %1 started before report %2 closed").arg(i + 1).arg(i)));
    QCOMPARE(form->Pending(), 0);
    QCOMPARE(form->ButExe->text(), QString("Execute"));
    QVERIFY(form->Timer1->isActive());

    // The repeat still works for a command that succeeds.
    TFakeLibrary::Get().Reply("Card,Echo,", "pong");
    form->Edit1->setText("Card,Echo,");
    form->CheckBox1->setChecked(true);
    QVERIFY(WaitFor([&] { return form->MemoOut->toPlainText() == "pong"; }, 3000));
    form->CheckBox1->setChecked(false);
    QCOMPARE(errors.Messages.size(), static_cast<std::size_t>(runStarts.size()));
  }
};

int main(int argc, char** argv) {
  RepeatTest test;
  return RunTests(argc, argv, {&test});
}

#include "RepeatTest.moc"
