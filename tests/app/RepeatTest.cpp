// "Rpt. Exec." against a command that always fails, for a long stretch: an
// error ends the repeat, so each time the user checks the box again there
// is exactly one run and one report, whether the report is closed at once
// or held open for several ticks, and no run starts while a report is open.
// A command that succeeds repeats until it fails.
#include "tests/app/RunTests.h"
#include "tests/support/AppTestSupport.h"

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
    int runs = 0;
    int runsWhileOpen = 0;
    bool checkedWhileOpen = false;
    CommandHook = [&](const std::string& command) {
      if (command != "Card,Broken,")
        return;
      ++runs;
      if (errors.Open > 0)
        ++runsWhileOpen;
    };
    // The "box" stays open in a nested event loop, as a modal box does, so
    // the timer keeps ticking meanwhile. The user reads some reports at
    // once and some for several ticks.
    const int holdMs[] = {0, 200, 1300, 3000};
    errors.WhileOpen = [&] {
      checkedWhileOpen = checkedWhileOpen || form->CheckBox1->isChecked();
      QTest::qWait(holdMs[errors.Messages.size() % std::size(holdMs)]);
    };
    RecordingLibrary::Get().Fail("Card,Broken,", 3, "no card");
    form->Edit1->setText("Card,Broken,");
    int rounds = 0;
    while (clock.elapsed() < DULMO_REPEAT_SECONDS * 1000) {
      ++rounds;
      form->CheckBox1->setChecked(true); // the user starts the repeat again
      QVERIFY(WaitFor(
          [&] {
            return errors.Messages.size() == static_cast<std::size_t>(rounds) && !errors.Open;
          },
          10000));
      QTest::qWait(600); // a tick later nothing more has run
      QVERIFY(!form->CheckBox1->isChecked());
      QCOMPARE(runs, rounds);
    }
    QVERIFY2(rounds > static_cast<int>(std::size(holdMs)), qPrintable(QString::number(rounds)));
    QCOMPARE(errors.MaxOpen, 1);
    QCOMPARE(runsWhileOpen, 0);
    QVERIFY(!checkedWhileOpen); // unchecked before the report showed
    for (const std::string& message : errors.Messages)
      QCOMPARE(message, std::string("no card"));
    QCOMPARE(form->Pending(), 0);
    QCOMPARE(form->ButExe->text(), QString("Execute"));
    QVERIFY(form->Timer1->isActive());

    // A command that succeeds repeats until it fails, then reports once.
    RecordingLibrary::Get().Reply("Card,Flaky,", "pong");
    int flakyRuns = 0;
    CommandHook = [&](const std::string& command) {
      if (command == "Card,Flaky," && ++flakyRuns == 3)
        RecordingLibrary::Get().Fail("Card,Flaky,", 4, "card gone");
    };
    const std::size_t before = errors.Messages.size();
    form->Edit1->setText("Card,Flaky,");
    form->CheckBox1->setChecked(true);
    QVERIFY(WaitFor([&] { return errors.Messages.size() == before + 1 && !errors.Open; }, 5000));
    QTest::qWait(1100);
    QCOMPARE(flakyRuns, 3);
    QCOMPARE(errors.Messages.size(), before + 1);
    QCOMPARE(errors.Messages.back(), std::string("card gone"));
    QCOMPARE(form->MemoOut->toPlainText(), QString("pong"));
    QVERIFY(!form->CheckBox1->isChecked());
  }
};

int main(int argc, char** argv) {
  RepeatTest test;
  return RunTests(argc, argv, {&test});
}

#include "RepeatTest.moc"
