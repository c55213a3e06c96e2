// A few Xlib calls for acting on the program from outside: kept apart so
// that Xlib's macros meet no other header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TXWindowShot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels; // 0xAARRGGBB rows
};

// Asks the window to close, as a window manager's close box does.
bool XSendCloseRequest(const std::string& display, unsigned long window);
bool XWindowSize(const std::string& display, unsigned long window, int& width, int& height);
bool XGrabWindow(const std::string& display, unsigned long window, TXWindowShot& shot);
// Whether a window manager that follows the common desktop conventions
// runs on the display.
bool XWindowManagerRunning(const std::string& display);
