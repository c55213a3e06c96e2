/*
 * Builds and drives the main window on the test's own thread. Waiting means running the Qt event
 * loop, so timers and posted events are served while a test waits, and code handed in as a
 * callback can run inside that loop.
 */
#include "tests/support/AppTestSupport.h"

#include "tests/support/Directories.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTest>
#include <QTimer>

TErrorRecorder::TErrorRecorder() : FPrevious(Application->ErrorBoxHook()) {
  Application->SetErrorBoxHook([this](const std::string& message) {
    Messages.push_back(message);
    ++Open;
    // If WhileOpen raises another message, this hook is entered again with Open at 2, and MaxOpen
    // still shows that after both have closed.
    MaxOpen = std::max(MaxOpen, Open);
    if (WhileOpen)
      WhileOpen();
    --Open;
  });
}

TErrorRecorder::~TErrorRecorder() {
  Application->SetErrorBoxHook(FPrevious);
}

std::unique_ptr<TForm1> MakeForm(const std::string& dir, bool show) {
  auto form = [&] {
    // The directory switch ends with this lambda, so showing the window below happens in the
    // previous directory.
    CurrentDirectory inDir(dir);
    return std::make_unique<TForm1>(Application);
  }();
  if (show) {
    form->show();
    form->activateWindow();
    if (!QTest::qWaitForWindowActive(form.get()))
      qWarning("the main window did not become active");
    QCoreApplication::processEvents();
  }
  return form;
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs)
      return false;
    QTest::qWait(5);
  }
  return true;
}

void WhileConfigMenuOpen(TForm1& form, const std::function<void(QMenu*)>& whileOpen) {
  bool seen = false;
  // Armed before the click, because the click returns only once the menu has closed.
  QTimer::singleShot(50, &form, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    seen = true;
    whileOpen(menu);
    menu->close();
  });
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
  QVERIFY(seen);
}

QString Latin1(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string Bytes(const QString& text) {
  return text.toLatin1().toStdString();
}
