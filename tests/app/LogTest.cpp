// The message log's and the gauge's Qt widgets, driven by notifications
// posted to the component's window (which line or value each event gives is
// the tool core's, tested there): the lines and the value reach them,
// bursts whole and in order, the view following the log's end.
#include "tests/support/AppTestSupport.h"

#include <QScrollBar>
#include <QTest>

class LogTest : public TFakeFormTest {
  Q_OBJECT

private slots:

  void lines_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<qlonglong>("lParam");
    QTest::addColumn<QString>("line"); // empty: no line
    QTest::addColumn<int>("gauge");
    QTest::newRow("detect") << 120 << qlonglong(DulmoPackLParam(0)) << "0 CardDetect" << 0;
    QTest::newRow("lock") << 160 << qlonglong(DulmoPackLParam(1, 3)) << "1 CardLock by 3" << 0;
    QTest::newRow("progress 50") << 200 << qlonglong(DulmoPackLParam(1, 50)) << "" << 50;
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
