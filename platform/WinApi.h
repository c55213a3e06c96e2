// The few Win32 calls the card-server component needs, under their Win32
// names. On Windows they are Win32 itself (platform/Win32.cpp); elsewhere
// they are stand-ins (Library.cpp, Messages.cpp, Screen.cpp).
//
// The handle types are this header's own on every system (a module handle
// is an integer, below 32 a load failure), so that the component compiles
// alike everywhere, and <windows.h> never comes with this header. The names
// live in namespace winapi, which the using-directive at the end makes
// visible. A file that also needs <windows.h> includes it first: then the
// constants below are Win32's own macros, no using-directive follows, and
// the file names this header's types and calls as winapi::..., Win32's
// as ::...
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace winapi {

using HMODULE = intptr_t; // module handle; below 32 is a load failure code
using HWND = void*;       // window handle; a 32-bit number on every system
using HCURSOR = intptr_t;
using UINT = unsigned int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using FARPROC = void*;

#ifndef WM_USER
constexpr UINT WM_USER = 0x0400;
#endif
#ifndef IDC_ARROW
constexpr intptr_t IDC_ARROW = 32512;
constexpr intptr_t IDC_WAIT = 32514;
#endif
#ifndef MB_OK
constexpr UINT MB_OK = 0x00;
constexpr UINT MB_ICONERROR = 0x10;
#endif

// Dynamic libraries -------------------------------------------------------

// Loads a library. On Windows this is Win32's LoadLibraryA: its own search
// order, a module of the same name already loaded is taken as it is, and a
// failure gives 0. The stand-in searches a bare file name in the program's
// directory, the directory set by SetDllDirectoryA, the system directory,
// the Windows directory and the current directory, and last by the dynamic
// linker's own search; a name with a path is loaded as is. It returns the
// module handle, 0 when a file was found but could not be loaded, or 2 when
// no file was found.
HMODULE LoadLibraryA(const char* fileName);
// Adds a directory to the search of a bare library name, right after the
// program's directory, and takes the current directory out of it; an empty
// name only takes the current directory out, null restores the plain search.
// The name is kept as given, so a relative one follows the current directory.
bool SetDllDirectoryA(const char* pathName);
// Null for a failure code (below 32) as module.
FARPROC GetProcAddress(HMODULE module, const char* procName);
// False for a failure code (below 32) as module.
bool FreeLibrary(HMODULE module);
// Text of the last LoadLibraryA failure, for diagnostics.
std::string LastLoadError();
// The system's code of the last LoadLibraryA that gave 0: on Windows
// GetLastError's (193 for a library of another processor, 126 for one whose
// own DLLs are missing); the stand-in has none and gives 0.
int32_t LastLoadErrorCode();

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
// empty or already ends in one (on Windows a backslash, a slash or a colon).
std::string JoinPath(const std::string& directory, const std::string& name);
#ifdef _WIN32
constexpr char PathDelim = '\\';
#else
constexpr char PathDelim = '/';
#endif

// Message windows ---------------------------------------------------------

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};
using TWndMethod = std::function<void(TMessage&)>;

// A hidden window whose messages go to method, on the thread that made it.
// Handles are positive 32-bit numbers; the stand-in never reuses one.
HWND AllocateHWnd(TWndMethod method);
// Destroys the window; messages still queued for it are dropped.
void DeallocateHWnd(HWND wnd);
LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Number of the window handle as it travels in command texts.
int32_t HandleToInt(HWND wnd);

// Queues a message for a window; safe from any thread. Non-zero when queued,
// 0 for an unknown or destroyed window, or for a full queue (Windows: at
// 10,000 posted messages, GetLastError() ERROR_NOT_ENOUGH_QUOTA; the
// stand-in: errno EAGAIN, see TPostLimits). On Windows this is user32's own
// (where a null window posts to the calling thread); the stand-in is
// exported from every program so that a library loaded at run time finds it
// with dlsym(RTLD_DEFAULT, ...).
#if !defined(_WIN32)
extern "C" int PostMessageA(void* hWnd, unsigned int Msg, uintptr_t wParam, intptr_t lParam);
#elif !defined(_WINUSER_)
extern "C" __declspec(dllimport) int __stdcall PostMessageA(void* hWnd, unsigned int Msg,
                                                            uintptr_t wParam, intptr_t lParam);
#endif

// Delivers up to maxCount waiting messages, in the order posted, on the
// calling thread. Returns true when more messages are waiting. An exception
// that a window's method raises leaves this call.
bool PumpMessages(std::size_t maxCount);
// Delivers the messages waiting at the time of the call, on the calling
// thread; those posted meanwhile wait for the next call. With stop, asks it
// before each batch of messages and leaves the rest waiting once it holds.
// Returns true when messages are left waiting.
bool DeliverWaitingMessages(const std::function<bool()>& stop = nullptr, std::size_t batch = 1024);

#ifndef _WIN32
// The stand-in's queue only: on Windows the message queue is the system's,
// which wakes a thread waiting in GetMessage or MsgWaitForMultipleObjects
// itself and counts nothing.
std::size_t WaitingMessageCount();
// Called, from the posting thread, when a message arrives at an empty queue,
// so that a host's own event loop can schedule a pump.
void SetMessageWakeup(std::function<void()> wakeup);
std::function<void()> MessageWakeup();
// The stand-in queue's bounds (Messages.cpp): up to paced messages a post is
// queued at once; beyond, a post from another thread than the pumping one
// waits while the pump goes on taking messages (no longer once it has taken
// none for away); and a post fails when most are queued.
struct TPostLimits {
  std::size_t paced = 10000;
  std::size_t most = 1000000;
  std::chrono::milliseconds away{100};
};
// For tests: other bounds.
void SetPostLimits(const TPostLimits& limits);
#endif

// Error box ---------------------------------------------------------------

// A modal message box; the stand-in writes "caption: text" to standard
// error. Returns the button pressed (1 for OK).
int MessageBoxA(HWND wnd, const char* text, const char* caption, UINT type);

// Cursor ------------------------------------------------------------------

enum class CursorShape { Default, Wait };
HCURSOR LoadCursorA(void* instance, intptr_t cursorName);
// Shows the cursor (on Windows) and tells the cursor hook its shape.
HCURSOR SetCursor(HCURSOR cursor);
// Receives every cursor change (SetCursor and the screen's cursor).
void SetCursorHook(std::function<void(CursorShape)> hook);
std::function<void(CursorShape)> CursorHook();
void ApplyCursorShape(CursorShape shape); // runs the hook

} // namespace winapi

#ifndef _WINDOWS_
using namespace winapi;
#endif
