// The message log and the gauge, driven by notifications posted to the
// component's window.
#include "tests/support/AppTestSupport.h"

#include <QScrollBar>
#include <QTest>

// Notifications enter through the recording library or by a direct call to a form handler, and the
// result is read from MemoMsg and Gauge1. Posted notifications only show once the event loop has
// run, so those tests wait for a known end state before they compare. The tests compare the whole
// log, not just its end, and therefore depend on starting with an empty one.
class LogTest : public TFakeFormTest {
  Q_OBJECT

private slots:

  void lines_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<qlonglong>("lParam");
    QTest::addColumn<QString>("line"); // empty: no line
    QTest::addColumn<int>("gauge");
    QTest::newRow("detect") << 120 << qlonglong(DulmoPackLParam(0)) << "0 CardDetect" << 0;
    // The first byte is read as signed: 0xFF shows as -1, not 255.
    QTest::newRow("detect -1") << 120 << qlonglong(DulmoPackLParam(0xFF)) << "-1 CardDetect" << 0;
    QTest::newRow("active -1") << 150 << qlonglong(DulmoPackLParam(0xFF)) << "-1 CardActive" << 0;
    QTest::newRow("valid") << 140 << qlonglong(DulmoPackLParam(2)) << "2 CardValid" << 0;
    QTest::newRow("invalid") << 130 << qlonglong(DulmoPackLParam(1)) << "1 CardInvalid" << 0;
    QTest::newRow("wait") << 110 << qlonglong(DulmoPackLParam(3)) << "3 CardWait" << 0;
    QTest::newRow("lock") << 160 << qlonglong(DulmoPackLParam(1, 3)) << "1 CardLock by 3" << 0;
    QTest::newRow("device error") << 100 << qlonglong(DulmoPackLParam(2)) << "2 DecviceError" << 0;
    QTest::newRow("search") << 301 << qlonglong(DulmoPackLParam(0, 2, 50))
                            << "Device Search COM2 50" << 0;
    // The bytes are read differently: the port 0xC8 is unsigned and shows as 200, while the last
    // byte 0xFF is signed and shows as -1.
    QTest::newRow("search port 200")
        << 301 << qlonglong(DulmoPackLParam(0, 0xC8, 0xFF)) << "Device Search COM200 -1" << 0;
    QTest::newRow("card info") << 320 << qlonglong(0) << "CardInfo Change" << 0;
    QTest::newRow("device list") << 300 << qlonglong(0) << "DeviceList Change" << 0;
    QTest::newRow("task list") << 310 << qlonglong(0) << "TaskList Change" << 0;
    QTest::newRow("progress 50") << 200 << qlonglong(DulmoPackLParam(1, 50)) << "" << 50;
    QTest::newRow("progress 127 held at 100")
        << 200 << qlonglong(DulmoPackLParam(1, 127)) << "" << 100;
    QTest::newRow("progress -5 held at 0") << 200 << qlonglong(DulmoPackLParam(1, -5)) << "" << 0;
  }

  void lines() {
    QFETCH(int, code);
    QFETCH(qlonglong, lParam);
    QFETCH(QString, line);
    QFETCH(int, gauge);
    // A starting value that no row expects, so that a notification which wrongly moves the gauge,
    // even to 0, is noticed. The gauge column counts only for code 200; the other rows must leave
    // 30.
    form->Gauge1->setValue(30);
    QCOMPARE(RecordingLibrary::Get().Notify(code, static_cast<intptr_t>(lParam)), 1);
    // A detect notification behind it marks the end of what was posted.
    RecordingLibrary::Get().Notify(120, DulmoPackLParam(9));
    // No row uses 9, so this ending cannot come from the notification under test.
    QVERIFY(WaitFor([&] { return form->MemoMsg->toPlainText().endsWith("9 CardDetect"); }));
    QStringList expected;
    if (!line.isEmpty())
      expected << line;
    expected << "9 CardDetect";
    // The exact comparison also shows that progress notifications write no line: their rows leave
    // the marker alone in the log.
    QCOMPARE(form->MemoMsg->toPlainText().split('\n'), expected);
    QCOMPARE(form->Gauge1->value(), code == 200 ? gauge : 30);
  }

  // Bursts of lines larger than a pump batch arrive whole and in order;
  // the view follows the end of the log unless the user has scrolled away
  // from it.
  void burstsKeepOrderAndScroll() {
    QScrollBar* bar = form->MemoMsg->verticalScrollBar();
    QStringList expected;
    const auto burst = [&](int first, int count) {
      for (int i = first; i < first + count; ++i) {
        // Even numbers send a lock and odd ones a detect, so swapped neighbours would show. The
        // mask keeps numbers within 0 to 127, below the range where a signed byte turns negative:
        // 699 becomes 59.
        const bool lock = i % 2 == 0;
        RecordingLibrary::Get().Notify(lock ? 160 : 120, lock ? DulmoPackLParam(1, i & 0x7F)
                                                              : DulmoPackLParam(i & 0x7F));
        expected << (lock ? QString("1 CardLock by %1").arg(i & 0x7F)
                          : QString("%1 CardDetect").arg(i & 0x7F));
      }
      // expected grows over all bursts, so the wait is for 700, then 1000, then 1300 lines.
      return WaitFor([&] { return form->MemoMsg->blockCount() == expected.size(); });
    };
    QVERIFY(burst(0, 700));
    QCOMPARE(form->MemoMsg->toPlainText().split('\n'), expected);
    // With nothing to scroll, value and maximum would both be 0 and the next check would prove
    // nothing.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(burst(700, 300));
    QCOMPARE(bar->value(), bar->maximum());
    // Away from the end, as if the user had scrolled up; the next 300 lines must leave the view
    // there.
    bar->setValue(10);
    QVERIFY(burst(1000, 300));
    QCOMPARE(form->MemoMsg->toPlainText().split('\n'), expected);
    QCOMPARE(bar->value(), 10);
  }

  void gaugeHeldInRange() {
    // The handler is called directly because 150 does not fit the signed byte of a posted
    // notification. The first element names std::pair so that the type of the other braces can be
    // deduced.
    for (const auto& [progress, shown] :
         {std::pair{150, 100}, {-5, 0}, {100, 100}, {0, 0}, {7, 7}}) {
      form->SCProgress(form->SC, 0, progress);
      QCOMPARE(form->Gauge1->value(), shown);
    }
    QVERIFY(form->MemoMsg->toPlainText().isEmpty());
  }

  void noEvents() {
    // Running the event loop gives stray notifications time to arrive; without it the log would be
    // empty in any case.
    QTest::qWait(100);
    QVERIFY(form->MemoMsg->toPlainText().isEmpty());
    QCOMPARE(form->Gauge1->value(), 0);
  }
};

int RunLogTest(int argc, char** argv) {
  LogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "LogTest.moc"
