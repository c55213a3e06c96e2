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
  // Each turn delivers what waits but the server's notifications (input,
  // paint, the window's messages), then at most a share of those, so that
  // a storm of them holds up neither the user nor the closing. Returns the
  // program's exit code: 0, or 1 when the loop failed.
  static int RunMessageLoop();

  // The report of an error that ended start-up, before any window: a
  // message box captioned with the application's title.
  static void ReportStartupError(const std::string& message);
};
