// What the window test does to a program of another process, as a user's
// tools do: finds its windows, sends and posts their messages within a
// time limit, reads their text and places, clicks with the mouse, and
// saves what the screen shows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

inline constexpr char Title[] = "DULMO Test Tool V2.04";
inline constexpr DWORD CallTimeoutMs = 20000;

// Polls until ready() or the time is up; the answer of the last poll.
bool WaitFor(const std::function<bool()>& ready, int seconds = 30);
// A message to another process's window that may not hang the test. A
// quiet one may find its window gone (a box that is closing).
LRESULT Send(HWND wnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0, bool quiet = false);
std::string Text(HWND wnd, bool quiet = false);
void SetText(HWND wnd, const std::string& text);
std::string ClassOf(HWND wnd);
// A window's rectangle in its parent's client coordinates.
RECT PlaceOf(HWND wnd);
// A visible top-level window of the process of that class, if one shows.
HWND VisibleOf(DWORD process, const char* className);
// The visible menu window of the process, if one is open.
HWND OpenMenu(DWORD process);
// The top-level window of the process with that class and title.
HWND FindOf(DWORD process, const char* className, const char* title);
// The visible boxes of the process captioned with the title, and their
// text.
std::vector<std::pair<HWND, std::string>> ErrorBoxes(DWORD process);
// A click of the left button at a point of a control, as the user's mouse
// gives it; twice for a double-click; none: the mouse only moves there. A
// hand holds the button down a moment (holdMs) before it lets go.
void ClickAt(HWND control, POINT at, int clicks = 1, int holdMs = 0);
// Keys pressed and released as the user's keyboard gives them, to the
// window with the keyboard focus: a virtual key (with Shift held), or the
// key that types a character in the keyboard layout.
void PressKey(WORD key, bool shift = false);
void TypeCharacter(char character);

// What the screen shows of a part of a window: RGB, top row first.
struct TPixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  COLORREF At(int x, int y) const;
  bool operator==(const TPixels&) const = default;
};
// part is in the window's client coordinates.
TPixels Capture(HWND wnd, RECT part);
// Saves the window's client area as the screen shows it, as PNG.
void SaveScreenshot(HWND form, const std::string& fileName);

// The program, started in directory with DULMO_SIM_SCENARIO unset (or
// naming scenario).
class TProgram {
public:
  explicit TProgram(const std::string& directory, const char* scenario = nullptr) {
    ::SetEnvironmentVariableA("DULMO_SIM_SCENARIO", scenario);
    std::string commandLine = "\"" + std::string(DULMO_BUILD_DIR) + "/bin/Dulmot32.exe\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    FStarted = ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                directory.c_str(), &startup, &FInfo) != 0;
    if (FStarted)
      ::WaitForInputIdle(FInfo.hProcess, CallTimeoutMs);
  }
  ~TProgram() {
    if (!FStarted)
      return;
    if (::WaitForSingleObject(FInfo.hProcess, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(FInfo.hProcess, 99);
      ::WaitForSingleObject(FInfo.hProcess, CallTimeoutMs);
    }
    ::CloseHandle(FInfo.hThread);
    ::CloseHandle(FInfo.hProcess);
  }
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  bool Started() const { return FStarted; }
  DWORD Id() const { return FInfo.dwProcessId; }
  // The exit code once the program has ended within the time, else -1.
  long ExitCode(int seconds = 30) const {
    if (::WaitForSingleObject(FInfo.hProcess, static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(FInfo.hProcess, &code);
    return static_cast<long>(code);
  }

private:
  bool FStarted = false;
  PROCESS_INFORMATION FInfo{};
};
