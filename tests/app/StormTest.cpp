// The window under load: a storm of notifications from four threads of the
// hostile library reaches the log whole and in order per thread while input
// still gets through, and many large executions with a long log leave no
// leak (checked by LeakSanitizer in the sanitizer build).
#include "app/QtPlatform.h"
#include "tests/app/RunTests.h"
#include "tests/support/AppTestSupport.h"

#include <QKeyEvent>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <array>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#ifndef DULMO_STORM_PER_THREAD
#define DULMO_STORM_PER_THREAD 25000
#endif

class StormTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TForm1> form;

private slots:
  void cleanup() { form.reset(); }

  void stormKeepsOrderAndInput() {
    constexpr int Threads = 4;
    constexpr int PerThread = DULMO_STORM_PER_THREAD;
    constexpr int Total = Threads * PerThread;
    {
      TErrorRecorder errors; // the hostile library offers no command tree
      form = MakeForm(DULMO_FAKES_DIR "/hostile");
    }
    TErrorRecorder errors;
    const auto lines = [&] { return form->MemoMsg->blockCount(); };
    form->Edit1->setText(QString("Hostile,Storm,%1,%2").arg(PerThread).arg(Threads));
    QTest::mouseClick(form->ButExe, Qt::LeftButton);

    // While the storm is pumped, a queued call and a key press for the
    // input pane wait at most a few batches, not for the rest of the storm.
    int probes = 0;
    int worst = 0;
    int nextProbe = Total / 10;
    while (lines() < Total) {
      if (lines() >= nextProbe && nextProbe < Total) {
        nextProbe += Total / 10;
        const int posted = lines();
        int called = -1;
        QTimer::singleShot(0, this, [&] { called = lines(); });
        QCoreApplication::postEvent(
            form->MemoIn, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
        const QString before = form->MemoIn->toPlainText();
        while (called < 0 || form->MemoIn->toPlainText() == before)
          QCoreApplication::processEvents();
        ++probes;
        worst = std::max(worst, called - posted);
      }
      QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    qInfo("%d probes waited at most %d log lines (a batch is %zu)", probes, worst,
          TQtPlatform::PumpBatch);
    QVERIFY(probes >= 5);
    QVERIFY2(worst <= 4 * static_cast<int>(TQtPlatform::PumpBatch),
             qPrintable(QString::number(worst)));
    QCOMPARE(form->MemoIn->toPlainText(), QString(probes, 'x'));

    // Every notification is its line, "<thread> CardLock by <sequence>",
    // the sequence being the low byte of the count, read as signed.
    QCOMPARE(lines(), Total);
    std::array<int, Threads> seen{};
    int wrong = 0;
    for (QTextBlock block = form->MemoMsg->document()->begin(); block.isValid();
         block = block.next()) {
      const QStringList parts = block.text().split(' ');
      bool ok = parts.size() == 4 && parts[1] == "CardLock" && parts[2] == "by";
      const int thread = ok ? parts[0].toInt(&ok) : -1;
      ok = ok && thread >= 0 && thread < Threads;
      if (ok) {
        const int expected = static_cast<int8_t>(seen[thread] & 0xFF);
        ok = parts[3] == QString::number(expected);
        ++seen[thread];
      }
      if (!ok && ++wrong <= 5)
        qWarning("line %d: %s", block.blockNumber(), qPrintable(block.text()));
    }
    QCOMPARE(wrong, 0);
    for (int t = 0; t < Threads; ++t)
      QCOMPARE(seen[t], PerThread);
    form->SC->ExecCommand("Hostile,Wait,", nullptr, 0, nullptr, 0);
    QVERIFY(errors.Messages.empty());
  }

  // 32,000 bytes out and back, both panes in hex view, then log lines.
  void executionsAndLogLinesLeaveNoLeak() {
    qunsetenv("DULMO_SIM_SCENARIO");
    form = MakeForm(DULMO_SIMSERVER_DIR);
    QVERIFY(WaitFor([&] { return form->TreeFilled(); }));
    QByteArray request(TForm1::TransferSize, '\0');
    for (int i = 0; i < request.size(); ++i)
      request[i] = static_cast<char>(i * 7 + 1);
    form->CheckHexIn->setChecked(true);
    form->CheckHexOut->setChecked(true);
    form->MemoIn->setPlainText(request.toHex(' '));
    form->Edit1->setText("Card,Echo,");
    for (int i = 0; i < 50; ++i) {
      QTest::mouseClick(form->ButExe, Qt::LeftButton);
      QCOMPARE(form->LenOutCount(), TForm1::TransferSize);
    }
    QCOMPARE(QByteArray::fromHex(form->MemoOut->toPlainText().toLatin1()), request);
    for (int i = 0; i < 5000; ++i)
      form->SCCardLock(form->SC, i % 4, i);
    form->FlushLog();
    QCOMPARE(form->MemoMsg->blockCount(), 5000);
#if defined(__SANITIZE_ADDRESS__)
    QCOMPARE(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
};

int main(int argc, char** argv) {
  StormTest test;
  return RunTests(argc, argv, {&test});
}

#include "StormTest.moc"
