// Joins the platform layer to the native window: pop-up menus show as
// Win32 menus tracked at the given screen point, and the error box is a
// message box owned by the main window, captioned with the application's
// title. One instance lives while the main window does.
#pragma once

#include "win/FormWindow.h"

#include <string>

class TWinPlatform {
public:
  explicit TWinPlatform(TWinHandle owner);
  ~TWinPlatform();
  TWinPlatform(const TWinPlatform&) = delete;
  TWinPlatform& operator=(const TWinPlatform&) = delete;

  // Delivers the thread's messages until the window is closed (WM_QUIT).
  // Returns the program's exit code: 0, or 1 when the loop failed.
  static int RunMessageLoop();

  // The report of an error that ended start-up, before any window: a
  // message box captioned with the application's title.
  static void ReportStartupError(const std::string& message);
};
