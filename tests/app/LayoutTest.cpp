// The window's controls, settings, focus order, and what start-up and
// shut-down send to the card server.
#include "tests/support/AppTestSupport.h"
#include "tests/support/Directories.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

// Every test builds its own form, so widget state does not pass from one to the next. What they
// share is the RecordingLibrary singleton, which init resets before each test and each data row,
// and CommandHook, which the test that sets it must clear again. The layout tests read properties
// back from a finished form; the start-up and shut-down tests read the recorded commands in the
// order they were sent. Replies and hooks must be in place before the form is made or destroyed,
// because the commands of interest are sent during those steps.
class LayoutTest : public QObject {
  Q_OBJECT

private slots:
  void init() { RecordingLibrary::Get().Reset(); }

  // An empty caption also stands for controls that have no text of their own, such as Gauge1 and
  // Outline1. The places line up with one another: CheckHexOut ends at 374 + 51 = 425, which is
  // also the right edge of MemoOut at 176 + 249, so moving one control affects how its neighbours
  // fit.
  void controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    const auto row = [](const char* name, const char* kind, int x, int y, int w, int h,
                        const char* caption) {
      QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind)
                          << QRect(x, y, w, h) << QString::fromLatin1(caption);
    };
    row("Gauge1", "QProgressBar", 432, 312, 153, 25, "");
    row("Label2", "QLabel", 176, 152, 57, 16, "DataOut");
    row("Label3", "QLabel", 176, 8, 53, 16, "Data IN");
    row("Label4", "QLabel", 10, 8, 137, 16, "Comand select box:");
    row("LenIn", "QLabel", 266, 8, 26, 16, "Len");
    row("LenOut", "QLabel", 266, 152, 26, 16, "Len");
    row("Label1", "QLabel", 432, 8, 77, 16, "Messages:");
    row("Label5", "QLabel", 10, 320, 261, 16, "Comand String to send to ZaziRedoer:");
    row("Outline1", "QTreeWidget", 10, 24, 159, 289, "");
    row("Edit1", "QLineEdit", 10, 344, 415, 24, "");
    row("ButExe", "QPushButton", 432, 344, 81, 25, "Execute");
    row("MemoOut", "QPlainTextEdit", 176, 168, 249, 145, "");
    row("CheckBox1", "QCheckBox", 312, 322, 111, 17, "Rpt. Exec.");
    row("MemoIn", "QPlainTextEdit", 176, 24, 249, 117, "");
    row("MemoMsg", "QPlainTextEdit", 432, 24, 153, 273, "");
    row("CheckHexOut", "QCheckBox", 374, 150, 51, 17, "hex");
    row("CheckHexIn", "QCheckBox", 374, 6, 51, 17, "hex");
    row("BitBtn1", "QPushButton", 520, 344, 65, 25, "Config");
  }

  void controls() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    const auto form = MakeForm(RecordingLibrary::Dir(), false);
    // The lookup goes by object name, so a renamed control is not found. QVERIFY2 leaves the test
    // on failure, which keeps the null pointer from being used below.
    auto* control = form->findChild<QWidget*>(name);
    QVERIFY2(control != nullptr, qPrintable(name));
    // The class name is compared along the base classes too, so a control of a derived class
    // passes.
    QVERIFY(control->inherits(kind.toLatin1().constData()));
    QCOMPARE(control->geometry(), geometry);
    QString text;
    // Gauge1 and Outline1 match no branch; their text stays null, which QString compares as equal
    // to the empty caption. The QAbstractButton branch serves both push buttons and check boxes.
    if (auto* label = qobject_cast<QLabel*>(control))
      text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
      text = button->text();
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
      text = edit->text();
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
      text = memo->toPlainText();
    QCOMPARE(text, caption);
    if (auto* box = qobject_cast<QCheckBox*>(control))
      QVERIFY(!box->isChecked());
    if (auto* button = qobject_cast<QPushButton*>(control))
      QVERIFY(!button->isDefault() && !button->autoDefault());
  }

  // The focus chain is a ring that also runs through widgets the Tab key skips, such as the
  // labels. The walk keeps those that accept Tab and are visible relative to the form, until it is
  // back at Outline1. The test comes at the end of the loop because start and end are the same
  // widget.
  void focusOrder() {
    const auto form = MakeForm(RecordingLibrary::Dir());
    QStringList order;
    QWidget* widget = form->Outline1;
    do {
      if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isVisibleTo(form.get()))
        order << widget->objectName();
      widget = widget->nextInFocusChain();
    } while (widget != form->Outline1);
    QCOMPARE(order, QStringList({"Outline1", "Edit1", "ButExe", "MemoOut", "CheckBox1", "MemoIn",
                                 "MemoMsg", "CheckHexOut", "CheckHexIn", "BitBtn1"}));
  }

  void windowSettings() {
    const auto form = MakeForm(RecordingLibrary::Dir());
    QCOMPARE(form->windowTitle(), QString("DULMO Test Tool V2.04"));
    QCOMPARE(form->size(), QSize(591, 372));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    QVERIFY(form->font().bold());
    // pixelSize() gives -1 for a font whose size was set in points, so this also requires the size
    // to be set in pixels.
    QCOMPARE(form->font().pixelSize(), 13);
    QCOMPARE(form->Edit1->font().pixelSize(), 13);
    for (QPlainTextEdit* pane : {form->MemoIn, form->MemoOut}) {
      QVERIFY(!pane->font().bold());
      QCOMPARE(pane->font().pixelSize(), 13);
      // QFont only tells what was asked for; QFontInfo tells what the system really supplied, so
      // this needs a fixed-pitch font to be installed.
      QVERIFY(QFontInfo(pane->font()).fixedPitch());
    }
    QVERIFY(form->MemoMsg->font().bold());
    // Wrapping is more than looks: PaneTest's longLineInHex expects a wrapped hex line to be
    // counted in full and an unwrapped one to be cut.
    QCOMPARE(form->MemoIn->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(form->MemoIn->wordWrapMode(), QTextOption::WordWrap);
    QCOMPARE(form->MemoOut->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(form->MemoMsg->lineWrapMode(), QPlainTextEdit::NoWrap);

    QCOMPARE(form->Gauge1->minimum(), 0);
    QCOMPARE(form->Gauge1->maximum(), 100);
    QCOMPARE(form->Gauge1->value(), 0);
    QVERIFY(form->Gauge1->isTextVisible());
    QCOMPARE(form->Timer1->interval(), 500);
    QVERIFY(form->Timer1->isActive());
    QVERIFY(form->SC->Active());
    QVERIFY(form->SC->AutoUnlock());
    QCOMPARE(form->SC->ConfigPopupMenu(), form->PopupMenu1);
    QVERIFY(form->ReplyList() != nullptr);
  }

  // Activation sends its three calls; FormCreate sends nothing more; the
  // first activation of the window asks for the command tree.
  void startupCommands() {
    // Queued before the form is made, because the device list is requested while it is being
    // built.
    RecordingLibrary::Get().ReplyLines("Device,List,", {"Reader A", "Reader B"});
    const auto form = MakeForm(RecordingLibrary::Dir(), false);
    const auto calls = RecordingLibrary::Get().Calls();
    QCOMPARE(calls.size(), std::size_t{3});
    QVERIFY(calls[0].commandNull && calls[0].handle == -1);
    QCOMPARE(std::string(calls[1].command),
             "System,AddHWndMsg," + std::to_string(HandleToInt(form->SC->NotifyWnd())) + ",1134");
    QCOMPARE(std::string(calls[2].command), std::string("Device,List,"));

    QStringList entries;
    for (int i = 0; i < form->PopupMenu1->Items()->Count(); ++i)
      entries << QString::fromStdString(form->PopupMenu1->Items()->Items(i)->Caption);
    // The two queued reply lines come last, at indices 7 and 8, behind the fixed entries and the
    // second separator.
    QCOMPARE(entries, QStringList({"COM1", "COM2", "COM3", "COM4", "-", "Autoselect", "-",
                                   "Reader A", "Reader B"}));

    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // The tree need not be full at the moment the window becomes active, so the test waits before
    // it looks at the command.
    QVERIFY(WaitFor([&] { return form->TreeFilled(); }));
    QCOMPARE(RecordingLibrary::Get().Commands().at(3), std::string("System,Comands,"));
  }

  void shutdownDeactivates() {
    auto form = MakeForm(RecordingLibrary::Dir());
    // Taken now, since the component and its window are gone once the form is reset.
    const std::string wnd = std::to_string(HandleToInt(form->SC->NotifyWnd()));
    QTimer* timer = form->Timer1;
    bool timerStoppedFirst = false;
    // The hook runs inside form.reset(), at the moment the command is sent, which is the only time
    // the timer's state can be compared with it. The prefix is enough here; the handle is checked
    // below.
    CommandHook = [&](const std::string& command) {
      if (command.rfind("System,DelHWnd,", 0) == 0)
        timerStoppedFirst = !timer->isActive();
    };
    form.reset();
    // The hook refers to local variables, so it is cleared before the checks, any of which may
    // leave the function early.
    CommandHook = nullptr;
    const auto commands = RecordingLibrary::Get().Commands();
    // Without this check, size() - 2 would wrap around for a shorter list and index far outside
    // it.
    QVERIFY(commands.size() >= 2);
    QCOMPARE(commands[commands.size() - 2], "System,DelHWnd," + wnd);
    QCOMPARE(commands.back(), std::string("System,Destroy,"));
    QVERIFY(timerStoppedFirst);
  }

  void startupFailure() {
    TempDirectory empty;
    // Declared after the directory it enters, so it is destroyed before that directory is.
    CurrentDirectory inEmpty(empty.Path());
    try {
      TForm1 form(Application);
      QFAIL("the window was built without a library");
    } catch (const Exception& e) {
      QVERIFY2(
          e.Message().rfind("Invalid/missing SmartCard library DULMO32.DLL (Error code 2)", 0) == 0,
          e.what());
    }
    // An exception from the constructor must not leave a partly built form among the application's
    // windows.
    for (QWidget* widget : QApplication::topLevelWidgets())
      QVERIFY(dynamic_cast<TForm1*>(widget) == nullptr);
  }
};

int RunLayoutTest(int argc, char** argv) {
  LayoutTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "LayoutTest.moc"
