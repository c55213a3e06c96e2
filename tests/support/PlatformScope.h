// A test's hold on the platform's global state: the posted-message queue
// and the hooks through which the platform shows an error box, the cursor
// and a pop-up menu, and (on the stand-in queue) wakes a host's event loop.
#pragma once

#include "platform/Forms.h"
#include "platform/Menus.h"
#include "platform/WinApi.h"

#include <functional>

// Empties the message queue when made. When gone it empties the queue
// again (the test's hooks still see what that delivers), then puts back
// the error-box, cursor and pop-up hooks and the message wakeup as they
// were when it was made. As a fixture's member, declare it after the
// members that those hooks reach, so that it goes first.
class PlatformScope {
public:
  PlatformScope();
  ~PlatformScope();
  PlatformScope(const PlatformScope&) = delete;
  PlatformScope& operator=(const PlatformScope&) = delete;

private:
  TApplication::TErrorBoxHook FErrorBox;
  std::function<void(CursorShape)> FCursor;
  TPopupMenu::TPopupHook FPopup;
#ifndef _WIN32
  std::function<void()> FWakeup;
#endif
};

// Delivers every waiting message, and those posted while they are
// delivered, until the queue is empty.
void DrainMessages();
