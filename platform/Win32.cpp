// The platform on Windows: Win32 itself behind the names of WinApi.h.
// Libraries and directories are the system's, the hidden windows are real
// message-only windows whose procedure calls their method, and the message
// queue is the thread's own, so that a library's PostMessageA from any
// thread reaches the window on the thread that made it.
//
// <windows.h> comes first: in this file the seam's names are written
// winapi::... and Win32's ::...
#include <windows.h>

#include "platform/Forms.h"
#include "platform/WinApi.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Loading libraries -------------------------------------------------------

std::mutex LoadErrorLock;
std::string LoadError;
DWORD LoadErrorCode = 0;

std::string SystemErrorText(DWORD code) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = "error " + std::to_string(code);
  if (length > 0 && text != nullptr) {
    result += ": ";
    result.append(text, length);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
      result.pop_back();
  }
  if (text != nullptr)
    ::LocalFree(text);
  return result;
}

// The module as the seam's integer, and back.
winapi::HMODULE ToHandle(::HMODULE module) {
  return reinterpret_cast<winapi::HMODULE>(module);
}
::HMODULE ToModule(winapi::HMODULE handle) {
  return reinterpret_cast<::HMODULE>(handle);
}

// Hidden windows ----------------------------------------------------------

constexpr char UtilWindowClass[] = "DulmoUtilWindow";

// What a window's GWLP_USERDATA holds: its method, shared with a call under
// way so that a window destroyed by its own method outlives that call.
using MethodHolder = std::shared_ptr<winapi::TWndMethod>;

// Pumps of PumpMessages and DeliverWaitingMessages under way on this
// thread, and the exception that a method raised inside one of them.
thread_local int PumpDepth = 0;
thread_local std::exception_ptr PendingException;

class PumpScope {
public:
  PumpScope() { ++PumpDepth; }
  ~PumpScope() { --PumpDepth; }
  PumpScope(const PumpScope&) = delete;
  PumpScope& operator=(const PumpScope&) = delete;
};

LRESULT CALLBACK UtilWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const auto* holder = reinterpret_cast<MethodHolder*>(::GetWindowLongPtrA(wnd, GWLP_USERDATA));
  if (holder == nullptr || !*holder)
    return ::DefWindowProcA(wnd, msg, wParam, lParam);
  const MethodHolder method = *holder;
  winapi::TMessage message{msg, wParam, lParam, 0};
  // No exception may cross the system's frames: one raised inside a pump of
  // ours leaves that pump after this message; one raised under another
  // message loop (a modal box, a menu) goes to the error box.
  try {
    (*method)(message);
  } catch (...) {
    if (PumpDepth > 0 && !PendingException)
      PendingException = std::current_exception();
    else
      Application->HandleException(nullptr);
  }
  return message.Result;
}

HINSTANCE ProgramInstance() {
  return ::GetModuleHandleA(nullptr);
}

// The parent of a message-only window (outside namespace winapi, where
// HWND_MESSAGE would cast to the seam's HWND).
HWND MessageOnlyParent() {
  return HWND_MESSAGE;
}

void RegisterUtilWindowClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = UtilWindowProc;
    windowClass.hInstance = ProgramInstance();
    windowClass.lpszClassName = UtilWindowClass;
    ::RegisterClassA(&windowClass);
  });
}

// The message queue -------------------------------------------------------

// The thread message that DeliverWaitingMessages posts behind what waits;
// its wParam numbers it. Markers of nested calls are numbered higher.
UINT MarkerMessage() {
  static const UINT message = ::RegisterWindowMessageA("DulmoQueueMarker");
  return message;
}
thread_local uint64_t LastMarker = 0;
thread_local uint64_t HighestMarkerSeen = 0;

void RethrowPending() {
  if (PendingException) {
    std::exception_ptr pending = PendingException;
    PendingException = nullptr;
    std::rethrow_exception(pending);
  }
}

// Takes the next message off the thread's queue and delivers it. False when
// none waits, or when it was WM_QUIT, which is put back for the program's
// message loop.
bool DeliverOne() {
  MSG msg{};
  if (!::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    return false;
  if (msg.message == WM_QUIT) {
    ::PostQuitMessage(static_cast<int>(msg.wParam));
    return false;
  }
  if (msg.hwnd == nullptr && msg.message == MarkerMessage()) {
    HighestMarkerSeen = std::max<uint64_t>(HighestMarkerSeen, msg.wParam);
    return true;
  }
  ::TranslateMessage(&msg);
  ::DispatchMessageA(&msg);
  RethrowPending();
  return true;
}

} // namespace

namespace winapi {

// Dynamic libraries -------------------------------------------------------

HMODULE LoadLibraryA(const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') {
    std::lock_guard<std::mutex> lock(LoadErrorLock);
    LoadError = "no file name";
    LoadErrorCode = ERROR_INVALID_PARAMETER;
    return 0;
  }
  // No "cannot load" box of the system's for a broken file: the caller
  // reports the failure itself.
  DWORD previousMode = 0;
  const bool quiet =
      ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != 0;
  ::HMODULE module = ::LoadLibraryA(fileName);
  const DWORD error = ::GetLastError();
  if (quiet)
    ::SetThreadErrorMode(previousMode, nullptr);
  if (module == nullptr) {
    std::lock_guard<std::mutex> lock(LoadErrorLock);
    LoadError = std::string(fileName) + ": " + SystemErrorText(error);
    LoadErrorCode = error;
  }
  return ToHandle(module);
}

bool SetDllDirectoryA(const char* pathName) {
  return ::SetDllDirectoryA(pathName) != 0;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  if (module < 32 || procName == nullptr)
    return nullptr;
  return reinterpret_cast<FARPROC>(::GetProcAddress(ToModule(module), procName));
}

bool FreeLibrary(HMODULE module) {
  if (module < 32)
    return false;
  return ::FreeLibrary(ToModule(module)) != 0;
}

std::string LastLoadError() {
  std::lock_guard<std::mutex> lock(LoadErrorLock);
  return LoadError;
}

int32_t LastLoadErrorCode() {
  std::lock_guard<std::mutex> lock(LoadErrorLock);
  return static_cast<int32_t>(LoadErrorCode);
}

// Files and directories ---------------------------------------------------

unsigned GetWindowsDirectoryA(char* buffer, unsigned size) {
  return ::GetWindowsDirectoryA(buffer, size);
}

unsigned GetSystemDirectoryA(char* buffer, unsigned size) {
  return ::GetSystemDirectoryA(buffer, size);
}

std::string ProgramFileName() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return {};
    if (length < buffer.size())
      return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2); // cut short: try again with more room
  }
}

bool FileExists(const std::string& fileName) {
  if (fileName.empty())
    return false;
  const DWORD attributes = ::GetFileAttributesA(fileName.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string ExtractFilePath(const std::string& fileName) {
  const auto delimiter = fileName.find_last_of("\\/:");
  return delimiter == std::string::npos ? std::string() : fileName.substr(0, delimiter + 1);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.find_last_of("\\/:") == directory.size() - 1)
    return directory + name;
  return directory + PathDelim + name;
}

// Message windows ---------------------------------------------------------

HWND AllocateHWnd(TWndMethod method) {
  RegisterUtilWindowClass();
  ::HWND wnd = ::CreateWindowExA(0, UtilWindowClass, "", 0, 0, 0, 0, 0, MessageOnlyParent(),
                                 nullptr, ProgramInstance(), nullptr);
  if (wnd == nullptr)
    throw Exception("Cannot create a window: " + SystemErrorText(::GetLastError()));
  auto holder = std::make_unique<MethodHolder>(std::make_shared<TWndMethod>(std::move(method)));
  ::SetWindowLongPtrA(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(holder.release()));
  return wnd;
}

void DeallocateHWnd(HWND wnd) {
  ::HWND window = static_cast<::HWND>(wnd);
  if (window == nullptr || !::IsWindow(window))
    return;
  const std::unique_ptr<MethodHolder> holder(
      reinterpret_cast<MethodHolder*>(::SetWindowLongPtrA(window, GWLP_USERDATA, 0)));
  ::DestroyWindow(window);
  // Messages still queued for the window find no window and are dropped.
}

LRESULT DefWindowProcA(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcA(static_cast<::HWND>(wnd), msg, wParam, lParam);
}

int32_t HandleToInt(HWND wnd) {
  // Window handles carry 32 significant bits, also on 64-bit Windows.
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(wnd));
}

bool PumpMessages(std::size_t maxCount) {
  const PumpScope pumping;
  for (std::size_t done = 0; done < maxCount; ++done)
    if (!DeliverOne())
      return false;
  MSG msg{};
  return ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) != 0 && msg.message != WM_QUIT;
}

bool DeliverWaitingMessages(const std::function<bool()>& stop, std::size_t batch) {
  const PumpScope pumping;
  // A marker behind what waits now: delivery stops at it (or at a later
  // one, which a nested call took off the queue behind it). Without a
  // marker, delivery stops when the queue is empty. A marker left behind by
  // a stop is passed over by the next call.
  const uint64_t marker = ++LastMarker;
  const bool marked = ::PostThreadMessageA(::GetCurrentThreadId(), MarkerMessage(), marker, 0) != 0;
  const std::size_t perBatch = std::max<std::size_t>(batch, 1);
  for (std::size_t done = 0; !marked || HighestMarkerSeen < marker; ++done) {
    if (stop && done % perBatch == 0 && stop())
      return true;
    if (!DeliverOne())
      return false;
  }
  MSG msg{};
  return ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) != 0 && msg.message != WM_QUIT;
}

// Error box ---------------------------------------------------------------

int MessageBoxA(HWND wnd, const char* text, const char* caption, UINT type) {
  const int button = ::MessageBoxA(static_cast<::HWND>(wnd), text, caption, type);
  if (button <= 0) // no box could be shown (no desktop): the text is not lost
    std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "",
                 text != nullptr ? text : "");
  return button;
}

// Cursor ------------------------------------------------------------------

HCURSOR LoadCursorA(void* instance, intptr_t cursorName) {
  return reinterpret_cast<HCURSOR>(
      ::LoadCursorA(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEA(cursorName)));
}

HCURSOR SetCursor(HCURSOR cursor) {
  const auto previous = reinterpret_cast<HCURSOR>(::SetCursor(reinterpret_cast<::HCURSOR>(cursor)));
  // The system's cursors are shared: each load gives the same handle.
  const bool wait =
      cursor != 0 && cursor == reinterpret_cast<HCURSOR>(::LoadCursorA(nullptr, IDC_WAIT));
  ApplyCursorShape(wait ? CursorShape::Wait : CursorShape::Default);
  return previous;
}

} // namespace winapi
