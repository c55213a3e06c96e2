#include "tests/win/RemoteWindow.h"

#include "tests/win/PngFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

// Polls until ready() or the time is up; the answer of the last poll.
bool WaitFor(const std::function<bool()>& ready, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (ready())
      return true;
    if (std::chrono::steady_clock::now() > end)
      return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A message to another process's window that may not hang the test. A
// quiet one may find its window gone (a box that is closing).
LRESULT Send(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, bool quiet) {
  DWORD_PTR result = 0;
  if (::SendMessageTimeoutA(wnd, msg, wParam, lParam, SMTO_NORMAL, CallTimeoutMs, &result) == 0 &&
      !quiet)
    ADD_FAILURE() << "message " << msg << " was not answered";
  return static_cast<LRESULT>(result);
}

std::string Text(HWND wnd, bool quiet) {
  const auto length = static_cast<std::size_t>(Send(wnd, WM_GETTEXTLENGTH, 0, 0, quiet));
  std::string text(length + 1, '\0');
  const auto copied = static_cast<std::size_t>(
      Send(wnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), quiet));
  text.resize(std::min(copied, length));
  return text;
}

void SetText(HWND wnd, const std::string& text) {
  Send(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::string ClassOf(HWND wnd) {
  char name[64] = {};
  ::GetClassNameA(wnd, name, sizeof name);
  return name;
}

// A window's rectangle in its parent's client coordinates.
RECT PlaceOf(HWND wnd) {
  RECT place{};
  ::GetWindowRect(wnd, &place);
  ::MapWindowPoints(nullptr, ::GetParent(wnd), reinterpret_cast<POINT*>(&place), 2);
  return place;
}

// The visible menu window of the process, if one is open.
HWND OpenMenu(DWORD process) {
  HWND found = nullptr;
  for (HWND wnd = ::FindWindowExA(nullptr, nullptr, "#32768", nullptr); wnd != nullptr;
       wnd = ::FindWindowExA(nullptr, wnd, "#32768", nullptr)) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(wnd, &owner);
    if (owner == process && ::IsWindowVisible(wnd))
      found = wnd;
  }
  return found;
}

// The top-level window of the process with that class and title.
HWND FindOf(DWORD process, const char* className, const char* title) {
  for (HWND wnd = ::FindWindowExA(nullptr, nullptr, className, title); wnd != nullptr;
       wnd = ::FindWindowExA(nullptr, wnd, className, title)) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(wnd, &owner);
    if (owner == process)
      return wnd;
  }
  return nullptr;
}

// The visible boxes of the process captioned with the title, and their
// text.
std::vector<std::pair<HWND, std::string>> ErrorBoxes(DWORD process) {
  std::vector<std::pair<HWND, std::string>> found;
  for (HWND wnd = ::FindWindowExA(nullptr, nullptr, "#32770", Title); wnd != nullptr;
       wnd = ::FindWindowExA(nullptr, wnd, "#32770", Title)) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(wnd, &owner);
    if (owner != process || !::IsWindowVisible(wnd))
      continue;
    std::string text;
    for (HWND child = ::GetWindow(wnd, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT))
      if (ClassOf(child) == "Static")
        text += Text(child, true);
    found.emplace_back(wnd, text);
  }
  return found;
}

// A click of the left button at a point of a control, as the user's mouse
// gives it; twice for a double-click.
void ClickAt(HWND control, POINT at, int clicks) {
  ::ClientToScreen(control, &at);
  const auto absolute = [](int value, int size) {
    return static_cast<LONG>((value * 65535 + size / 2) / (size - 1));
  };
  std::vector<INPUT> input(1 + 2 * static_cast<std::size_t>(clicks));
  for (INPUT& event : input)
    event.type = INPUT_MOUSE;
  input[0].mi.dx = absolute(at.x, ::GetSystemMetrics(SM_CXSCREEN));
  input[0].mi.dy = absolute(at.y, ::GetSystemMetrics(SM_CYSCREEN));
  input[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  for (std::size_t i = 1; i < input.size(); i += 2) {
    input[i].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[i + 1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  }
  EXPECT_EQ(::SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT)),
            input.size());
}

// Saves the window as the screen shows it.
void SaveScreenshot(HWND form, const std::string& fileName) {
  RECT client{};
  ::GetClientRect(form, &client);
  POINT origin{0, 0};
  ::ClientToScreen(form, &origin);
  const int width = client.right;
  const int height = client.bottom;
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height; // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ old = ::SelectObject(dc, bitmap);
  ::BitBlt(dc, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
  ::GdiFlush();
  std::vector<uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  const auto* pixel = static_cast<const uint8_t*>(bits);
  for (int i = 0; i < width * height; ++i, pixel += 4)
    rgb.insert(rgb.end(), {pixel[2], pixel[1], pixel[0]});
  ::SelectObject(dc, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
  EXPECT_TRUE(WritePng(fileName, width, height, rgb)) << fileName;
}
