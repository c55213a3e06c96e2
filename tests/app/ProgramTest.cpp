// Starts the built program under Xvfb and acts on it from outside with
// xdotool: without a card-server library it reports the error and ends with
// exit code 1; with one its window appears and closing it ends with 0.
// With DULMO_SCREENSHOT set to a file name, the window is saved there as
// PNG before it is closed.
#include "tests/app/XWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Title = QStringLiteral("DULMO Test Tool V2.04");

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

private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
        QStandardPaths::findExecutable("xdotool").isEmpty())
      QSKIP("Xvfb or xdotool is not installed: the program cannot be started on a display");
    for (int number = 90 + QCoreApplication::applicationPid() % 100; number < 400; ++number) {
      if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(number)) ||
          QFile::exists(QString("/tmp/.X%1-lock").arg(number)))
        continue;
      FDisplay = QString(":%1").arg(number);
      break;
    }
    FXvfb.start("Xvfb", {FDisplay, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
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

  void withoutLibrary() {
    QTemporaryDir empty;
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment());
    program.setWorkingDirectory(empty.path());
    program.start(DULMO_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());
    // The error box carries the title; no main window is shown.
    const unsigned long box = FindWindow();
    QVERIFY2(box != 0, "no error box appeared");
    int width = 0;
    int height = 0;
    QVERIFY(XWindowSize(FDisplay.toStdString(), box, width, height));
    QVERIFY(QSize(width, height) != QSize(591, 372));
    XDoTool({"windowfocus", "--sync", QString::number(box)});
    XDoTool({"key", "--window", QString::number(box), "Return"});
    if (!program.waitForFinished(10000)) {
      program.kill();
      program.waitForFinished();
      QFAIL("the error box did not close");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(errors.contains("Invalid/missing SmartCard library DULMO32.DLL (Error code 2)"),
             qPrintable(errors));
  }

  void withLibrary() {
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment());
    program.setWorkingDirectory(DULMO_SIMSERVER_DIR);
    program.start(DULMO_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted());
    const unsigned long window = FindWindow();
    QVERIFY2(window != 0, "the main window did not appear");
    int width = 0;
    int height = 0;
    QVERIFY(XWindowSize(FDisplay.toStdString(), window, width, height));
    QCOMPARE(QSize(width, height), QSize(591, 372));

    if (const QString file = qEnvironmentVariable("DULMO_SCREENSHOT"); !file.isEmpty()) {
      QTest::qWait(1500); // the tree is filled and the window painted
      TXWindowShot shot;
      QVERIFY(XGrabWindow(FDisplay.toStdString(), window, shot));
      const QImage image(reinterpret_cast<const uchar*>(shot.pixels.data()), shot.width,
                         shot.height, QImage::Format_RGB32);
      QDir().mkpath(QFileInfo(file).absolutePath());
      QVERIFY(image.copy().save(file, "PNG"));
    }

    QVERIFY(XSendCloseRequest(FDisplay.toStdString(), window));
    if (!program.waitForFinished(10000)) {
      program.kill();
      program.waitForFinished();
      QFAIL("the program did not end after its window was closed");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
  }
};

QTEST_GUILESS_MAIN(ProgramTest)

#include "ProgramTest.moc"
