/*
 * Saves the platform's hooks and puts them back around a test, emptying the message queue at both
 * ends through whichever hooks are then in place.
 */
#include "tests/support/PlatformScope.h"

void DrainMessages() {
  while (PumpMessages(1000)) {
  }
}

PlatformScope::PlatformScope()
    : FErrorBox(Application->ErrorBoxHook()), FCursor(CursorHook()),
      FPopup(TPopupMenu::PopupHook()) {
#ifndef _WIN32
  FWakeup = MessageWakeup();
#endif
  DrainMessages();
}

PlatformScope::~PlatformScope() {
  DrainMessages();
#ifndef _WIN32
  SetMessageWakeup(FWakeup);
#endif
  TPopupMenu::SetPopupHook(FPopup);
  SetCursorHook(FCursor);
  Application->SetErrorBoxHook(FErrorBox);
}
