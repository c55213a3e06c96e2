// The few Win32 calls the card-server component needs, on this platform.
// Names and meanings follow their Win32 counterparts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

using HMODULE = intptr_t; // module handle; below 32 is a load failure code
using HWND = void*;       // small positive integer carried in a pointer
using HCURSOR = intptr_t;
using UINT = unsigned int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using FARPROC = void*;

constexpr UINT WM_USER = 0x0400;
constexpr intptr_t IDC_ARROW = 32512;
constexpr intptr_t IDC_WAIT = 32514;

// Dynamic libraries -------------------------------------------------------

// Loads a library. A bare file name is searched in the program's directory,
// the directory set by SetDllDirectoryA, the system directory, the Windows
// directory and the current directory, and last by the dynamic linker's own
// search; a name with a path is loaded as is. Returns the module handle, 0
// when a file was found but could not be loaded, or 2 when no file was found.
HMODULE LoadLibraryA(const char* fileName);
// Adds a directory to the search of a bare library name, right after the
// program's directory, and takes the current directory out of it; an empty
// name only takes the current directory out, null restores the plain search.
// The name is kept as given, so a relative one follows the current directory.
// Always succeeds.
bool SetDllDirectoryA(const char* pathName);
FARPROC GetProcAddress(HMODULE module, const char* procName);
bool FreeLibrary(HMODULE module);
// Text of the last LoadLibraryA failure, for diagnostics.
std::string LastLoadError();

// Files and directories ---------------------------------------------------

// Copy the directory name into buffer and return its length, or, when it
// does not fit, return the size needed (terminating zero included) and leave
// the buffer alone.
unsigned GetWindowsDirectoryA(char* buffer, unsigned size);
unsigned GetSystemDirectoryA(char* buffer, unsigned size);
std::string ProgramFileName(); // full name of the running program
bool FileExists(const std::string& fileName);
std::string ExtractFilePath(const std::string& fileName); // directory with its trailing delimiter
// Joins directory and name with the path delimiter, unless the directory is
// empty or already ends in one.
std::string JoinPath(const std::string& directory, const std::string& name);
constexpr char PathDelim = '/';

// Message windows ---------------------------------------------------------

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};
using TWndMethod = std::function<void(TMessage&)>;

// A hidden window whose messages go to method. Handles are positive and never
// reused during a run.
HWND AllocateHWnd(TWndMethod method);
// Destroys the window; messages still queued for it are dropped.
void DeallocateHWnd(HWND wnd);
LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Number of the window handle as it travels in command texts.
int32_t HandleToInt(HWND wnd);

// Queues a message for a window; safe from any thread. Non-zero when queued,
// 0 for an unknown or destroyed window. Exported from every program so that a
// library loaded at run time finds it with dlsym(RTLD_DEFAULT, ...).
extern "C" int PostMessageA(void* hWnd, unsigned int Msg, uintptr_t wParam, intptr_t lParam);

// Delivers up to maxCount waiting messages, in the order posted, on the
// calling thread. Returns true when more messages are waiting.
bool PumpMessages(std::size_t maxCount);
std::size_t WaitingMessageCount();
// Called, from the posting thread, when a message arrives at an empty queue,
// so that a host's own event loop can schedule a pump.
void SetMessageWakeup(std::function<void()> wakeup);

// Cursor ------------------------------------------------------------------

enum class CursorShape { Default, Wait };
HCURSOR LoadCursorA(void* instance, intptr_t cursorName);
HCURSOR SetCursor(HCURSOR cursor);
// Receives every cursor change (SetCursor and the screen's cursor).
void SetCursorHook(std::function<void(CursorShape)> hook);
void ApplyCursorShape(CursorShape shape); // runs the hook
