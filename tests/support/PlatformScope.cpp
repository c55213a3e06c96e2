#include "tests/support/PlatformScope.h"

void DrainMessages() {
  while (PumpMessages(1000)) {
  }
}

PlatformScope::PlatformScope()
    : FErrorBox(Application->ErrorBoxHook()), FCursor(CursorHook()),
      FPopup(TPopupMenu::PopupHook()), FWakeup(MessageWakeup()) {
  DrainMessages();
}

PlatformScope::~PlatformScope() {
  DrainMessages();
  SetMessageWakeup(FWakeup);
  TPopupMenu::SetPopupHook(FPopup);
  SetCursorHook(FCursor);
  Application->SetErrorBoxHook(FErrorBox);
}
