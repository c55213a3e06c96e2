// Starts the built program under Xvfb and acts on it from outside with
// xdotool: when start-up fails (no card-server library, a broken scenario,
// no display) it reports the error and ends with exit code 1; with a library
// its window appears and closing it ends with 0, and while a long command
// runs its Execute button shows the pending caption. Under a real window
// manager a server whose command tree always fails gives one error box per
// visit of the user, not an endless chain of them. A recording that cannot
// be written shows one error box and ends the program with 1; one into the
// scenario's own file is refused at the start with 2. With DULMO_SCREENSHOT set
// to a file name, the window is saved there as PNG before it is closed.
#include "tests/app/XWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Title = QStringLiteral("DULMO Test Tool V2.04");
const QSize MainWindowSize(591, 372);

// A display number with no server behind it, from first on.
QString FreeDisplay(int first) {
  for (int number = first; number < 400; ++number)
    if (!QFile::exists(QString("/tmp/.X11-unix/X%1").arg(number)) &&
        !QFile::exists(QString("/tmp/.X%1-lock").arg(number)))
      return QString(":%1").arg(number);
  return {};
}

// The lines of a file, without the end of the last one.
QStringList FileLines(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QStringList lines = QString::fromLatin1(file.readAll()).split('\n');
  lines.removeLast();
  return lines;
}

} // namespace

class ProgramTest : public QObject {
  Q_OBJECT

  QProcess FXvfb;
  QString FDisplay;

  QProcessEnvironment ProgramEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", FDisplay);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("DULMO_SIM_SCENARIO");
    return env;
  }

  // Runs xdotool with arguments; its output, or empty after a failure.
  QString XDoTool(const QStringList& arguments, int timeoutMs = 15000) {
    QProcess tool;
    tool.setProcessEnvironment(ProgramEnvironment());
    tool.start("xdotool", arguments);
    if (!tool.waitForFinished(timeoutMs)) {
      tool.kill();
      tool.waitForFinished();
      return {};
    }
    return tool.exitCode() == 0 ? QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed()
                                : QString();
  }

  // The first visible window with the program's title.
  unsigned long FindWindow() {
    const QString found =
        XDoTool({"search", "--sync", "--onlyvisible", "--name", "^" + Title + "$"});
    return found.section('\n', 0, 0).toULong();
  }

  // A visible window with the program's title and the main window's size
  // (main true) or another size (main false, an error box); 0 if none.
  unsigned long ShownWindow(bool main) {
    const QString found = XDoTool({"search", "--onlyvisible", "--name", "^" + Title + "$"});
    for (const QString& id : found.split('\n', Qt::SkipEmptyParts)) {
      int width = 0;
      int height = 0;
      if (XWindowSize(FDisplay.toStdString(), id.toULong(), width, height) &&
          (QSize(width, height) == MainWindowSize) == main)
        return id.toULong();
    }
    return 0;
  }

  unsigned long ActiveWindow() { return XDoTool({"getactivewindow"}).toULong(); }

  // Presses Enter in the error box, as a user closes it.
  void CloseErrorBox(unsigned long box) {
    XDoTool({"windowactivate", "--sync", QString::number(box)});
    XDoTool({"key", "Return"});
  }

  // Clicks the Execute button of the main window.
  void ClickExecute(unsigned long window) {
    XDoTool({"mousemove", "--window", QString::number(window), "472", "356", "click", "1"});
  }

  // Starts the program with env in directory; false when it does not start.
  bool StartProgram(QProcess& program, const QString& directory, const QProcessEnvironment& env) {
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(directory);
    program.start(DULMO_PROGRAM, QStringList());
    return program.waitForStarted();
  }

  // Starts the program with the simulated server; its main window, or 0
  // when the program did not start or no window appeared.
  unsigned long StartWithWindow(QProcess& program) {
    return StartProgram(program, DULMO_SIMSERVER_DIR, ProgramEnvironment()) ? FindWindow() : 0;
  }

  // The program must end by itself within timeoutMs (else it is killed and
  // the test fails with notEnded), normally and with exit code code. A
  // caller with more checks to follow asks QTest::currentTestFailed().
  void ExpectExit(QProcess& program, int code, const char* notEnded, int timeoutMs = 10000) {
    if (!program.waitForFinished(timeoutMs)) {
      program.kill();
      program.waitForFinished();
      QFAIL(notEnded);
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), code);
  }

  // Closes the main window as the window manager asks it to; the program
  // must end with exit code 0.
  void CloseAndExpectExit(QProcess& program, unsigned long window) {
    QVERIFY(XSendCloseRequest(FDisplay.toStdString(), window));
    ExpectExit(program, 0, "the program did not end after its window was closed");
  }

private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
        QStandardPaths::findExecutable("xdotool").isEmpty())
      QSKIP("Xvfb or xdotool is not installed: the program cannot be started on a display");
    FDisplay = FreeDisplay(90 + static_cast<int>(QCoreApplication::applicationPid() % 100));
    // No reset of the server when its last client leaves: a program
    // started next must not meet a server that is starting over.
    FXvfb.start("Xvfb", {FDisplay, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
    QVERIFY(FXvfb.waitForStarted());
    const QString socket = "/tmp/.X11-unix/X" + FDisplay.mid(1);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 10000);
  }

  void cleanupTestCase() {
    if (FXvfb.state() != QProcess::NotRunning) {
      FXvfb.terminate();
      FXvfb.waitForFinished(5000);
    }
  }

  void startupFailure_data() {
    QTest::addColumn<bool>("library");
    QTest::addColumn<QString>("message"); // %1: the scenario file
    QTest::newRow("no library") << false
                                << "Invalid/missing SmartCard library DULMO32.DLL (Error code 2)";
    QTest::newRow("broken scenario") << true << "Scenario %1: line 2: unknown keyword 'frobnicate'";
  }

  // The error box shows, no main window; closing the box ends the program
  // with exit code 1.
  void startupFailure() {
    QFETCH(bool, library);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString scenario = dir.filePath("broken.txt");
    QFile file(scenario);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("device 1 Desk\nfrobnicate\n");
    file.close();
    QProcess program;
    QProcessEnvironment env = ProgramEnvironment();
    if (library)
      env.insert("DULMO_SIM_SCENARIO", scenario);
    QVERIFY(StartProgram(program, library ? QString(DULMO_SIMSERVER_DIR) : dir.path(), env));
    // The error box carries the title; no main window is shown.
    const unsigned long box = FindWindow();
    QVERIFY2(box != 0, "no error box appeared");
    int width = 0;
    int height = 0;
    QVERIFY(XWindowSize(FDisplay.toStdString(), box, width, height));
    QVERIFY(QSize(width, height) != MainWindowSize);
    CloseErrorBox(box);
    ExpectExit(program, 1, "the error box did not close");
    if (QTest::currentTestFailed())
      return;
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(errors.contains(QString(message).replace("%1", scenario)), qPrintable(errors));
  }

  // DULMO_RECORD naming the scenario's file (here through a link) is
  // refused before anything is opened: the error box says why, the file is
  // untouched and the program ends with exit code 2.
  void recordingIntoTheScenarioIsRefused() {
    QTemporaryDir dir;
    const QString scenario = dir.filePath("s.txt");
    QFile file(scenario);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("device 1 Desk\n");
    file.close();
    QVERIFY(QFile::link(scenario, dir.filePath("link.dlr")));
    QProcess program;
    QProcessEnvironment env = ProgramEnvironment();
    env.insert("DULMO_SIM_SCENARIO", scenario);
    env.insert("DULMO_RECORD", dir.filePath("link.dlr"));
    QVERIFY(StartProgram(program, DULMO_SIMSERVER_DIR, env));
    const unsigned long box = FindWindow();
    QVERIFY2(box != 0, "no error box appeared");
    CloseErrorBox(box);
    ExpectExit(program, 2, "the error box did not close");
    if (QTest::currentTestFailed())
      return;
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(errors.contains("DULMO_RECORD " + dir.filePath("link.dlr") +
                             " is the file that DULMO_SIM_SCENARIO names"),
             qPrintable(errors));
    QCOMPARE(FileLines(scenario), QStringList{"device 1 Desk"});
  }

  // A recording that cannot be written: one error box while the window
  // stays; the session goes on, and closing the window ends the program
  // with exit code 1.
  void aRecordingThatFailsEndsTheProgramWith1() {
    QProcess program;
    QProcessEnvironment env = ProgramEnvironment();
    env.insert("DULMO_RECORD", "/dev/full");
    QVERIFY(StartProgram(program, DULMO_SIMSERVER_DIR, env));
    unsigned long box = 0;
    QTRY_VERIFY2_WITH_TIMEOUT((box = ShownWindow(false)) != 0, "no error box", 15000);
    const unsigned long window = ShownWindow(true);
    QVERIFY(window != 0);
    CloseErrorBox(box);
    QTRY_COMPARE_WITH_TIMEOUT(ShownWindow(false), 0ul, 15000);
    QTest::qWait(1500); // three ticks of the timer: no box again
    QCOMPARE(ShownWindow(false), 0ul);
    QVERIFY(XSendCloseRequest(FDisplay.toStdString(), window));
    ExpectExit(program, 1, "the program did not end after its window was closed");
  }

  void withoutDisplay_data() {
    QTest::addColumn<QString>("display"); // empty: not set
    QTest::addColumn<QString>("platform");
    QTest::newRow("no DISPLAY, default platform") << ""
                                                  << "";
    QTest::newRow("no DISPLAY, xcb") << ""
                                     << "xcb";
    QTest::newRow("DISPLAY without a server, xcb") << FreeDisplay(400 - 50) << "xcb";
  }

  // No window system to show a window on: a message on standard error and
  // exit code 1, no abort.
  void withoutDisplay() {
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DULMO_SIM_SCENARIO"})
      env.remove(name);
    if (!display.isEmpty())
      env.insert("DISPLAY", display);
    if (!platform.isEmpty())
      env.insert("QT_QPA_PLATFORM", platform);
    QProcess program;
    QVERIFY(StartProgram(program, DULMO_SIMSERVER_DIR, env));
    ExpectExit(program, 1, "the program did not end", 30000);
    if (QTest::currentTestFailed())
      return;
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(errors.contains("DULMO Test Tool V2.04: no usable display"), qPrintable(errors));
  }

  void withLibrary() {
    QProcess program;
    const unsigned long window = StartWithWindow(program);
    QVERIFY2(window != 0, "the program did not start or its main window did not appear");
    int width = 0;
    int height = 0;
    QVERIFY(XWindowSize(FDisplay.toStdString(), window, width, height));
    QCOMPARE(QSize(width, height), MainWindowSize);

    if (const QString file = qEnvironmentVariable("DULMO_SCREENSHOT"); !file.isEmpty()) {
      QTest::qWait(1500); // the tree is filled and the window painted
      TXWindowShot shot;
      QVERIFY(XGrabWindow(FDisplay.toStdString(), window, shot));
      const QImage image(reinterpret_cast<const uchar*>(shot.pixels.data()), shot.width,
                         shot.height, QImage::Format_RGB32);
      QDir().mkpath(QFileInfo(file).absolutePath());
      QVERIFY(image.copy().save(file, "PNG"));
    }

    CloseAndExpectExit(program, window);
  }

  // A command that keeps the server busy: while it runs, the window on the
  // screen already shows the Execute button with its new caption.
  void pendingCaptionOnScreen() {
    QProcess program;
    const unsigned long window = StartWithWindow(program);
    QVERIFY2(window != 0, "the program did not start or its main window did not appear");
    const QString id = QString::number(window);
    const auto button = [&] {
      TXWindowShot shot;
      QByteArray pixels;
      if (XGrabWindow(FDisplay.toStdString(), window, shot))
        for (int y = 344; y < 344 + 25; ++y)
          pixels.append(reinterpret_cast<const char*>(&shot.pixels[y * shot.width + 432]), 81 * 4);
      return pixels;
    };
    // Into the command line, then Tab to the Execute button.
    XDoTool({"mousemove", "--window", id, "200", "356", "click", "1"});
    XDoTool({"type", "--window", id, "System,Sleep,10000"});
    XDoTool({"key", "Tab"});
    QByteArray idle;
    QTRY_VERIFY_WITH_TIMEOUT(!(idle = button()).isEmpty() && button() == idle, 10000);
    XDoTool({"key", "Return"});
    QTRY_VERIFY_WITH_TIMEOUT(button() != idle, 9000);
    QTRY_COMPARE_WITH_TIMEOUT(button(), idle, 30000); // the call is over

    CloseAndExpectExit(program, window);
  }

  // Under a window manager, closing an error box gives the activation back
  // to the main window. After a failed fill of the command tree that
  // activation must not fill again (another failure, another box, for
  // ever); the user's next visit of the window does.
  void failingTreeUnderWindowManager() {
    if (QStandardPaths::findExecutable("openbox").isEmpty())
      QSKIP("openbox is not installed: there is no window manager to run the window under");
    QProcess wm;
    wm.setProcessEnvironment(ProgramEnvironment());
    wm.start("openbox", {"--sm-disable"});
    QVERIFY(wm.waitForStarted());
    const auto stopWm = qScopeGuard([&] {
      wm.terminate();
      wm.waitForFinished(5000);
    });
    QTRY_VERIFY2_WITH_TIMEOUT(
        XWindowManagerRunning(FDisplay.toStdString()),
        qPrintable("openbox did not start: " + QString::fromLocal8Bit(wm.readAllStandardError())),
        30000);

    QTemporaryDir dir;
    const QString log = dir.filePath("commands.txt");
    QProcessEnvironment env = ProgramEnvironment();
    env.insert("DULMO_FAKE_LOG", log);
    QProcess program;
    QVERIFY(StartProgram(program, DULMO_FAKES_DIR "/notree", env));
    const auto fills = [&] { return static_cast<int>(FileLines(log).count("System,Comands,")); };
    // Execute with the empty command line shows in the log as an empty line.
    const auto executions = [&] { return static_cast<int>(FileLines(log).count(QString())); };

    unsigned long window = 0;
    for (int visit = 1; visit <= 2; ++visit) {
      if (visit > 1) {
        // The user leaves the window for a while and comes back: the fill
        // is tried again. (Qt takes focus that comes back within 0.4 s
        // for focus never lost.)
        XDoTool({"windowminimize", "--sync", QString::number(window)});
        QTest::qWait(1500);
        XDoTool({"windowactivate", "--sync", QString::number(window)});
      }
      unsigned long box = 0;
      QTRY_VERIFY2_WITH_TIMEOUT((box = ShownWindow(false)) != 0,
                                qPrintable(QString("visit %1: no error box").arg(visit)), 15000);
      QCOMPARE(fills(), visit);
      window = ShownWindow(true);
      QVERIFY(window != 0);

      CloseErrorBox(box);
      QTRY_COMPARE_WITH_TIMEOUT(ShownWindow(false), 0ul, 15000);
      QTRY_COMPARE_WITH_TIMEOUT(ActiveWindow(), window, 15000);
      // The click comes after the activation: once it has run, the
      // activation has been handled, without a fill and its modal box.
      ClickExecute(window);
      QTRY_COMPARE_WITH_TIMEOUT(executions(), visit, 15000);
      QCOMPARE(fills(), visit);
      QCOMPARE(ShownWindow(false), 0ul);
    }

    CloseAndExpectExit(program, window);
  }
};

QTEST_GUILESS_MAIN(ProgramTest)

#include "ProgramTest.moc"
