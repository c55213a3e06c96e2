// DULMO Test Tool: starts the application, builds the main window (which
// activates the card-server component) and runs the message loop until the
// window is closed. Exit code 0 after the window was closed, 1 when
// start-up failed or the session's recording could not be written, 2 when
// the recording would empty a file the session reads.
#include "app/Dulmots1.h"
#include "app/QtPlatform.h"
#include "core/MainForm.h"
#include "platform/Forms.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

QtMessageHandler QtHandler = nullptr;

// Installed while the application object is built. Qt ends the program
// with a fatal message when it finds no window system to show windows on;
// that is a start-up failure like any other: a clear message and exit
// code 1. Every other message goes on to Qt's own handler.
void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    QtHandler(type, context, text);
    return;
  }
  // Qt's warnings before this message say what failed; its fatal text only
  // suggests reinstalling.
  const QByteArray display = qgetenv("DISPLAY");
  std::fprintf(stderr,
               "%s: no usable display (DISPLAY %s%s): the window system could not be "
               "started, so no window can be shown\n",
               FormTitle, display.isEmpty() ? "is not set" : "is ", display.constData());
  std::fflush(stderr);
  std::_Exit(1);
}

void ShowCentred(QWidget& window) {
  if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
    const QRect area = screen->geometry();
    window.move(area.x() + (area.width() - window.width()) / 2,
                area.y() + (area.height() - window.height()) / 2);
  }
  window.show();
  window.activateWindow();
}

} // namespace

int main(int argc, char* argv[]) {
  // The layout is in pixels, whatever the screen's density.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QtHandler = qInstallMessageHandler(StartupMessage);
  QApplication app(argc, argv);
  qInstallMessageHandler(QtHandler);
  TQtPlatform platform;
  int code = 0;
  std::unique_ptr<TForm1> form = StartMainForm<TForm1>(TQtPlatform::ReportStartupError, code);
  if (form == nullptr)
    return code;
  ShowCentred(*form);
  QApplication::exec();
  const bool recorded = form->FinishRecording();
  form.reset();
  return recorded ? 0 : 1;
}
