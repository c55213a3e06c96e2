// DULMO Test Tool: starts the application, builds the main window (which
// activates the card-server component) and runs the message loop until the
// window is closed.
#include "app/Dulmots1.h"
#include "app/QtPlatform.h"
#include "platform/Forms.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <memory>

namespace {

const char* const AppTitle = "DULMO Test Tool V2.04";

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
  QApplication app(argc, argv);
  TQtPlatform platform;
  Application->Title = AppTitle;

  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>(Application);
  } catch (...) {
    TQtPlatform::ReportStartupError(CurrentExceptionMessage());
    return 1;
  }
  ShowCentred(*form);
  QApplication::exec();
  form.reset();
  return 0;
}
