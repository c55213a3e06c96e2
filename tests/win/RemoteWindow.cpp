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
HWND VisibleOf(DWORD process, const char* className) {
  HWND found = nullptr;
  for (HWND wnd = ::FindWindowExA(nullptr, nullptr, className, nullptr); wnd != nullptr;
       wnd = ::FindWindowExA(nullptr, wnd, className, nullptr)) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(wnd, &owner);
    if (owner == process && ::IsWindowVisible(wnd))
      found = wnd;
  }
  return found;
}

HWND OpenMenu(DWORD process) {
  return VisibleOf(process, "#32768");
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
// gives it; twice for a double-click. A hand holds the button down a
// moment (holdMs) before it lets go. The pointer is at the point before the
// button goes down (on a loaded machine the display may still report where
// it was), and a click never pairs with the one before it into a
// double-click, however soon the test asks for it.
void ClickAt(HWND control, POINT at, int clicks, int holdMs) {
  static ULONGLONG lastClick = 0;
  ::ClientToScreen(control, &at);
  const auto absolute = [](int value, int size) {
    return static_cast<LONG>((value * 65535 + size / 2) / (size - 1));
  };
  const auto send = [](std::vector<INPUT> input) {
    for (INPUT& event : input)
      event.type = INPUT_MOUSE;
    EXPECT_EQ(::SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT)),
              input.size());
  };
  INPUT move{};
  move.mi.dx = absolute(at.x, ::GetSystemMetrics(SM_CXSCREEN));
  move.mi.dy = absolute(at.y, ::GetSystemMetrics(SM_CYSCREEN));
  move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  INPUT down{};
  down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  INPUT up{};
  up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
  if (clicks > 0) {
    const ULONGLONG apart = ::GetDoubleClickTime() + 100;
    while (::GetTickCount64() - lastClick < apart)
      ::Sleep(20);
  }
  send({move});
  for (int tries = 0; tries < 100; ++tries) {
    POINT now{};
    if (::GetCursorPos(&now) && now.x == at.x && now.y == at.y)
      break;
    ::Sleep(20);
  }
  if (holdMs > 0) {
    for (int click = 0; click < clicks; ++click) {
      send({down});
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      send({up});
    }
  } else if (clicks > 0) {
    std::vector<INPUT> input;
    for (int click = 0; click < clicks; ++click)
      input.insert(input.end(), {down, up});
    send(input);
  }
  if (clicks > 0)
    lastClick = ::GetTickCount64();
}

void PressKey(WORD key, bool shift) {
  std::vector<INPUT> input;
  const auto add = [&](WORD code, DWORD flags) {
    INPUT event{};
    event.type = INPUT_KEYBOARD;
    event.ki.wVk = code;
    event.ki.wScan = static_cast<WORD>(::MapVirtualKeyA(code, MAPVK_VK_TO_VSC));
    event.ki.dwFlags = flags;
    input.push_back(event);
  };
  if (shift)
    add(VK_SHIFT, 0);
  add(key, 0);
  add(key, KEYEVENTF_KEYUP);
  if (shift)
    add(VK_SHIFT, KEYEVENTF_KEYUP);
  EXPECT_EQ(::SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT)),
            input.size());
}

void TypeCharacter(char character) {
  const SHORT key = ::VkKeyScanA(character);
  ASSERT_NE(key, -1) << "no key types '" << character << "'";
  ASSERT_EQ(HIBYTE(key) & ~1, 0) << "'" << character << "' needs more than Shift";
  PressKey(LOBYTE(key), (HIBYTE(key) & 1) != 0);
}

COLORREF TPixels::At(int x, int y) const {
  const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)) *
                  3;
  return RGB(rgb[at], rgb[at + 1], rgb[at + 2]);
}

TPixels Capture(HWND wnd, RECT part) {
  TPixels pixels;
  pixels.width = part.right - part.left;
  pixels.height = part.bottom - part.top;
  POINT origin{part.left, part.top};
  ::ClientToScreen(wnd, &origin);
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = pixels.width;
  info.bmiHeader.biHeight = -pixels.height; // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr) {
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    ::BitBlt(dc, 0, 0, pixels.width, pixels.height, screen, origin.x, origin.y, SRCCOPY);
    ::GdiFlush();
    const auto count = static_cast<std::size_t>(pixels.width) * pixels.height;
    pixels.rgb.reserve(count * 3);
    const auto* pixel = static_cast<const uint8_t*>(bits);
    for (std::size_t i = 0; i < count; ++i, pixel += 4)
      pixels.rgb.insert(pixels.rgb.end(), {pixel[2], pixel[1], pixel[0]});
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
  }
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
  EXPECT_NE(bitmap, nullptr);
  return pixels;
}

// Saves the window as the screen shows it.
void SaveScreenshot(HWND form, const std::string& fileName) {
  RECT client{};
  ::GetClientRect(form, &client);
  const TPixels pixels = Capture(form, client);
  EXPECT_TRUE(WritePng(fileName, pixels.width, pixels.height, pixels.rgb)) << fileName;
}
