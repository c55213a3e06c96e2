/*
 * Installs hooks that lead the platform layer's messages, cursor changes, error boxes and pop-up
 * menus to Qt, and takes them out again in the destructor. A wakeup queues a pump run on the event
 * loop; the run delivers one batch and queues another while messages remain. A menu is copied into
 * a QMenu for showing, and the choice travels back as a serial that is looked up in the original
 * menu.
 */
#include "app/QtPlatform.h"

#include "platform/Forms.h"
#include "platform/Menus.h"
#include "platform/WinApi.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <iostream>

// Delivers posted window messages on the UI thread, a batch per turn of
// the event loop.
class TMessagePump : public QObject {
public:
  // Safe from any thread.
  void Schedule() {
    // A queued call runs in the thread this object lives in, whichever thread schedules it, and
    // not inside the caller.
    QMetaObject::invokeMethod(
        this, [this] { Run(); }, Qt::QueuedConnection);
  }

private:
  void Run() {
    bool more = false;
    try {
      more = PumpMessages(TQtPlatform::PumpBatch);
    } catch (...) {
      // Caught here so that the exception does not pass through Qt's event loop. PumpMessages gave
      // no result, so the queue itself is asked; otherwise the messages left would wait for
      // another wakeup.
      Application->HandleException(nullptr);
      more = WaitingMessageCount() > 0;
    }
    if (more)
      Schedule();
  }
};

namespace {

// Qt stacks override cursors; this flag keeps at most one pushed from here, so Wait, Wait, Default
// leaves none behind.
bool WaitCursorShown = false;

void ShowCursorShape(CursorShape shape) {
  if (shape == CursorShape::Wait && !WaitCursorShown) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    WaitCursorShown = true;
  } else if (shape == CursorShape::Default && WaitCursorShown) {
    QGuiApplication::restoreOverrideCursor();
    WaitCursorShown = false;
  }
}

QString Title() {
  return QString::fromLatin1(Application->Title.c_str());
}

void FillMenu(QMenu* target, const TMenuItem* items) {
  for (int i = 0; i < items->Count(); ++i) {
    TMenuItem* item = items->Items(i);
    if (item->IsLine()) {
      target->addSeparator();
      continue;
    }
    const QString caption = QString::fromLatin1(item->Caption.c_str());
    if (item->Count() > 0) {
      QMenu* sub = target->addMenu(caption); // owned by target
      sub->setEnabled(item->Enabled);
      FillMenu(sub, item);
      continue;
    }
    QAction* action = target->addAction(caption); // owned by target
    // Only a checked entry is made checkable, so an unchecked one shows as a plain entry.
    action->setCheckable(item->Checked);
    action->setChecked(item->Checked);
    action->setEnabled(item->Enabled);
    // The entry's serial, not its address: the menu may be rebuilt while it
    // is open, and a new entry may then take the address of one shown here.
    action->setData(QVariant::fromValue(static_cast<qulonglong>(item->Serial())));
  }
}

} // namespace

TQtPlatform::TQtPlatform() : FPump(std::make_unique<TMessagePump>()) {
  TMessagePump* pump = FPump.get();
  SetMessageWakeup([pump] { pump->Schedule(); });
  SetCursorHook(ShowCursorShape);
  Application->SetErrorBoxHook(ShowErrorBox);
  TPopupMenu::SetPopupHook(ShowPopupMenu);
  // Messages posted before the wakeup was set have scheduled no run, so the first one is started
  // here.
  if (WaitingMessageCount() > 0)
    pump->Schedule();
}

TQtPlatform::~TQtPlatform() {
  TPopupMenu::SetPopupHook(nullptr);
  Application->SetErrorBoxHook(nullptr);
  SetCursorHook(nullptr);
  // The wakeup holds a bare pointer to the pump, so it is removed before FPump is destroyed at the
  // end of destruction.
  SetMessageWakeup(nullptr);
  ShowCursorShape(CursorShape::Default);
}

bool TQtPlatform::Interactive() {
  const QString name = QGuiApplication::platformName();
  return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

void TQtPlatform::ShowErrorBox(const std::string& message) {
  if (!Interactive()) {
    std::cerr << Application->Title << ": " << message << std::endl;
    return;
  }
  QMessageBox box(QMessageBox::Critical, Title(), QString::fromLatin1(message.c_str()),
                  QMessageBox::Ok);
  box.exec();
}

void TQtPlatform::ReportStartupError(const std::string& message) {
  std::cerr << Application->Title << ": " << message << std::endl;
  if (Interactive()) {
    QMessageBox box(QMessageBox::Critical, Title(), QString::fromLatin1(message.c_str()),
                    QMessageBox::Ok);
    box.exec();
  }
}

void TQtPlatform::ShowPopupMenu(TPopupMenu* menu, int x, int y) {
  QMenu shown;
  FillMenu(&shown, menu->Items());
  if (shown.isEmpty())
    return;
  // Becomes null if the action is deleted, so the serial is not read from an entry that is gone.
  QPointer<QAction> chosen;
  QObject::connect(&shown, &QMenu::triggered, &shown,
                   [&chosen](QAction* action) { chosen = action; });
  if (QAction* picked = shown.exec(QPoint(x, y)); picked != nullptr)
    chosen = picked;
  if (chosen.isNull())
    return;
  // Only the entry that was shown and chosen, if the menu still holds it.
  if (TMenuItem* item = menu->Items()->FindSerial(chosen->data().toULongLong()))
    item->Click();
}
