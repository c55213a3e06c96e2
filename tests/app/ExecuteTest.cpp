// Executing a command through the Qt widgets (the rules are the tool
// core's, tested there): the panes' text as the bytes the library receives
// and the reply as the panes show it, the repeat's timer, the keys that
// press a button, the caption painted and the cursor during a call, the
// tree's double-click.
#include "tests/support/AppTestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

// The last call of the library whose command is command.
FakeCallInfo LastCall(const std::string& command) {
  // Searches from the newest record back, so a repeated command gives its latest call. A command
  // that was not called throws instead of returning an empty record.
  const auto calls = RecordingLibrary::Get().Calls();
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (std::string(it->command) == command)
      return *it;
  throw std::runtime_error("no call of " + command);
}

std::string RequestOf(const FakeCallInfo& call) {
  // The record keeps at most TextMax bytes of a request while requestLength tells its full size,
  // so a longer request comes back as its start only.
  return std::string(
      reinterpret_cast<const char*>(call.request),
      static_cast<std::size_t>(std::clamp(call.requestLength, 0, FakeCallInfo::TextMax)));
}

std::string Repeat(const std::string& piece, int n) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += piece;
  return text;
}

} // namespace

class ExecuteTest : public TFakeFormTest {
  Q_OBJECT

  void Execute(const QString& command) {
    form->Edit1->setText(command);
    // The click is handled before mouseClick returns, so callers can check the reply and the
    // recorded calls right after Execute.
    QTest::mouseClick(form->ButExe, Qt::LeftButton);
  }

private slots:

  void requestBytes_data() {
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("text lines as CR LF") << false << "AB\nCD" << QByteArray("AB\r\nCD");
    QTest::newRow("text wrapped adds no break") << false << QString(60, 'x') << QByteArray(60, 'x');
    QTest::newRow("hex two lines")
        << true << "01 02 03\n0A0B" << QByteArray("\x01\x02\x03\x0A\x0B");
    // A long line of groups wraps at its blanks: every group is read.
    QTest::newRow("hex long line read as wrapped")
        << true << Latin1(Repeat("11 ", 100)) << QByteArray(100, '\x11');
    // A run of digits is never broken: it is one shown line, cut at 255.
    QTest::newRow("hex unbroken run cut at 255")
        << true << QString(300, '2') << (QByteArray(127, '\x22') + QByteArray(1, '\x02'));
  }

  void requestBytes() {
    QFETCH(bool, hex);
    QFETCH(QString, input);
    QFETCH(QByteArray, request);
    // The view is chosen before the text goes in, because switching it converts what the pane
    // already holds.
    form->CheckHexIn->setChecked(hex);
    form->MemoIn->setPlainText(input);
    Execute("Card,Echo,");
    const FakeCallInfo call = LastCall("Card,Echo,");
    QCOMPARE(call.requestLength, static_cast<int32_t>(request.size()));
    QCOMPARE(QByteArray::fromStdString(RequestOf(call)), request);
    QVERIFY(call.sameBuffer);
    QCOMPARE(call.replyCapacity, 32000);
  }

  void replyViews_data() {
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("count");
    QByteArray twenty;
    for (int i = 0; i < 20; ++i)
      twenty += static_cast<char>(i);
    QTest::newRow("hex 20 bytes")
        << true << twenty << "00 01 02 03 04 05 06 07 \n08 09 0A 0B 0C 0D 0E 0F \n10 11 12 13 "
        << 20;
    QTest::newRow("hex 0 bytes") << true << QByteArray() << "" << 0;
    QTest::newRow("text CR LF, CR, LF end lines")
        << false << QByteArray("A\r\nB\rC\nD") << "A\nB\nC\nD" << 10;
    QTest::newRow("text latin1") << false << QByteArray("\xC4x") << QString::fromLatin1("\xC4x")
                                 << 2;
  }

  void replyViews() {
    QFETCH(bool, hex);
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    QFETCH(int, count);
    form->CheckHexOut->setChecked(hex);
    // A longer reply first: the new one must replace it, count included.
    RecordingLibrary::Get().Reply("Card,Long,", std::string(40, 'L'));
    Execute("Card,Long,");
    QCOMPARE(form->LenOutCount(), 40);
    RecordingLibrary::Get().Reply("Card,Data,", reply.toStdString());
    Execute("Card,Data,");
    QCOMPARE(form->MemoOut->toPlainText(), shown);
    QCOMPARE(form->LenOutCount(), count);
    QCOMPARE(form->LenOut->text(), QString("Len: %1").arg(count));
  }

  void repeatRunsEveryHalfSecond() {
    QList<qint64> starts;
    QList<qint64> ends;
    QElapsedTimer clock;
    clock.start();
    // Notes when each run enters the library and when it is about to leave, so that the pause
    // between two runs can be told from the time a run takes.
    CommandHook = [&](const std::string& command) {
      if (command == "Card,Echo,") {
        starts << clock.elapsed();
        QTest::qSleep(50); // the command takes a while
        ends << clock.elapsed();
      }
    };
    form->Edit1->setText("Card,Echo,");
    form->CheckBox1->setChecked(true);
    QVERIFY(WaitFor([&] { return starts.size() >= 3; }, 4000));
    form->CheckBox1->setChecked(false);
    const qsizetype runs = starts.size();
    // Longer than one half-second pause, so a repeat that went on after the box was unchecked
    // would add a run.
    QTest::qWait(700);
    QCOMPARE(starts.size(), runs);
    // The pause is measured from the end of one run to the start of the next. Were the half second
    // counted from start to start, the 50 ms of work would leave only about 450 and fail; 490
    // allows 10 ms for timer inaccuracy.
    for (qsizetype i = 1; i < starts.size(); ++i)
      QVERIFY2(starts[i] - ends[i - 1] >= 490,
               qPrintable(QString::number(starts[i] - ends[i - 1])));
  }

  // A focused button is pressed by Enter too; Enter in the command line
  // does nothing, in the input pane it starts a new line.
  void enterPressesFocusedButton() {
    // Counts afresh from the library's records at each call, so every key is compared with the
    // count just before it.
    const auto runs = [] {
      const auto commands = RecordingLibrary::Get().Commands();
      return std::count(commands.begin(), commands.end(), "Card,Echo,");
    };
    form->Edit1->setText("Card,Echo,");
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      const auto before = runs();
      form->ButExe->setFocus();
      QTest::keyClick(form->ButExe, key);
      QCOMPARE(runs(), before + 1);

      bool menuShown = false;
      // Armed before the key is pressed, because the menu has to be closed from the event loop
      // while it is open, even if the key press does not return until then.
      QTimer::singleShot(50, this, [&] {
        if (QWidget* menu = QApplication::activePopupWidget()) {
          menuShown = true;
          menu->close();
        }
      });
      form->BitBtn1->setFocus();
      QTest::keyClick(form->BitBtn1, key);
      QTRY_VERIFY(menuShown);

      form->Edit1->setFocus();
      QTest::keyClick(form->Edit1, key);
      // Still one more than before: the run came from the focused button, and Enter in the command
      // line added none.
      QCOMPARE(runs(), before + 1);
      QCOMPARE(form->Edit1->text(), QString("Card,Echo,"));
    }
    form->MemoIn->clear();
    QTest::keyClicks(form->MemoIn, "A");
    QTest::keyClick(form->MemoIn, Qt::Key_Return);
    QTest::keyClicks(form->MemoIn, "B");
    QCOMPARE(form->MemoIn->toPlainText(), QString("A\nB"));
    QVERIFY(!form->ButExe->isDefault() && !form->BitBtn1->isDefault());
  }

  // While the library call blocks, the button already shows "Pending: 1"
  // on screen and the cursor is the busy one; afterwards the cursor is
  // back, also when the command failed.
  void feedbackDuringCall_data() {
    QTest::addColumn<bool>("fails");
    QTest::newRow("succeeds") << false;
    QTest::newRow("fails") << true;
  }

  void feedbackDuringCall() {
    QFETCH(bool, fails);
    TErrorRecorder errors;
    if (fails)
      RecordingLibrary::Get().Fail("Card,Slow,", 5, "too slow");
    // Records the caption when the button is painted. Its text alone would not do, as that can
    // change without the screen having been redrawn.
    class TPaintWatch : public QObject {
    public:
      QString painted; // the caption at the last paint
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
          painted = static_cast<QPushButton*>(watched)->text();
        // Lets the event go on to the button, which still has to paint itself.
        return false;
      }
    } watch;
    form->ButExe->installEventFilter(&watch);
    QString paintedDuring;
    // Starts as the shape that is not expected, so a hook that never ran fails the comparison;
    // cursorInBox below does the same with the busy cursor.
    Qt::CursorShape cursorDuring = Qt::ArrowCursor;
    CommandHook = [&](const std::string& command) {
      if (command != "Card,Slow,")
        return;
      // Copied during the call, since a later paint with the normal caption overwrites the watched
      // value.
      paintedDuring = watch.painted;
      if (const QCursor* cursor = QGuiApplication::overrideCursor())
        cursorDuring = cursor->shape();
    };
    Qt::CursorShape cursorInBox = Qt::WaitCursor;
    errors.WhileOpen = [&] {
      // No override cursor means the normal one, which counts as the arrow here.
      cursorInBox = QGuiApplication::overrideCursor() != nullptr
                        ? QGuiApplication::overrideCursor()->shape()
                        : Qt::ArrowCursor;
    };
    Execute("Card,Slow,");
    form->ButExe->removeEventFilter(&watch);
    QCOMPARE(paintedDuring, QString("Pending: 1"));
    QCOMPARE(cursorDuring, Qt::WaitCursor);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QCOMPARE(errors.Messages.size(), std::size_t{fails ? 1u : 0u});
    if (fails)
      QCOMPARE(cursorInBox, Qt::ArrowCursor);
  }

  void doubleClickExecutesOnce() {
    RecordingLibrary::Get().Reset();
    // The window from init() was filled from a library without these replies. It is dropped, and
    // the replies are registered before MakeForm, because showing the new window fills its tree.
    form.reset();
    RecordingLibrary::Get().ReplyLines("System,Comands,", {"Card"});
    RecordingLibrary::Get().ReplyLines("System,Comands,Card", {"Echo"});
    RecordingLibrary::Get().ReplyLines("System,Comands,Card,Echo", {});
    RecordingLibrary::Get().Reply("Card,Echo,", "pong");
    form = MakeForm(RecordingLibrary::Dir());
    QVERIFY(WaitFor([&] { return form->TreeFilled(); }));
    int runs = 0;
    // Counts only the branch's own command, "Card,", and not that of the entry below it.
    CommandHook = [&](const std::string& command) { runs += command == "Card," ? 1 : 0; };
    // Repeat is switched on first, so the test shows that the double-click turns it off and does
    // not merely find it off.
    form->CheckBox1->setChecked(true);
    QTreeWidgetItem* card = form->OutlineItem(1);
    // The rectangle is in the viewport's coordinates, so the mouse events go to the viewport and
    // not to the tree widget itself.
    const QPoint at = form->Outline1->visualItemRect(card).center();
    // A real double-click begins with a plain click, which must not execute the command as well.
    QTest::mouseClick(form->Outline1->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(form->Outline1->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(!form->CheckBox1->isChecked());
    QCOMPARE(form->Edit1->text(), QString("Card,"));
    // More than two half-second periods, enough for a repeat left running to raise the count above
    // 1.
    QTest::qWait(1200); // no repeat follows
    QCOMPARE(runs, 1);
    QVERIFY(card->isExpanded()); // the tree opened the branch after the run
  }
};

// Needs the application to exist already, as the tests build windows. The result is nonzero when a
// test function failed, and main() counts that as one failed class.
int RunExecuteTest(int argc, char** argv) {
  ExecuteTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ExecuteTest.moc"
