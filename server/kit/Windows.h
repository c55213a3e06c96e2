// The windows a client registers for notifications, and the host's
// PostMessageA through which the library posts to them (Notifier.h).
#pragma once

#include "server/kit/CommandTree.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// PostMessageA's calling convention: __stdcall on 32-bit Windows.
#if defined(_WIN32) && !defined(_WIN64)
#define SERVERKIT_WINAPI __stdcall
#else
#define SERVERKIT_WINAPI
#endif

namespace serverkit {

using PostFn = int(SERVERKIT_WINAPI*)(void* wnd, unsigned int msg, uintptr_t wParam,
                                      intptr_t lParam);

// The PostMessageA of the library's host. On Windows it is user32's; else
// the host program's own, looked up once with dlsym(RTLD_DEFAULT,
// "PostMessageA"), and null when the host exports none: then nothing is
// posted. (HostPost.cpp, HostPostWin32.cpp)
PostFn HostPostMessage();

enum class PostResult {
  Posted,
  Full,   // the window's queue holds all it can: the same post may succeed later
  Refused // the window is gone (or the host takes no such message)
};
// Posts through post and says how it went. A queue at its limit is told
// apart by the error that PostMessageA leaves: ERROR_NOT_ENOUGH_QUOTA on
// Windows (a thread's queue holds 10,000 posted messages), errno EAGAIN
// from the host's own queue elsewhere.
PostResult PostThrough(PostFn post, void* wnd, unsigned int msg, uintptr_t wParam, intptr_t lParam);

struct Window {
  void* wnd;
  unsigned int msg;
  uint64_t serial = 0; // of its registration (WindowList::Add): 1, 2, ...
};

// The window of "System,AddHWndMsg,<window>,<message>" and
// "System,DelHWnd,<window>": a signed 32-bit decimal handle other than 0,
// and a message number from 1 to 4294967295 (0 for DelHWnd). Throws
// CommandError (ErrBadArgument) for anything else.
Window WindowArgument(const Route& route);

// The windows a client registered, in the order they registered. No lock
// of its own: the Notifier holds it under its lock.
class WindowList {
public:
  // A new window gets the next serial; a window registered already gets
  // the new message number and keeps its serial.
  void Add(const Window& window);
  // Forgets the window; throws CommandError (ErrBadArgument) when it is
  // not registered.
  void Remove(void* wnd);
  void Clear() { FWindows.clear(); }
  const std::vector<Window>& All() const { return FWindows; }
  std::size_t Count() const { return FWindows.size(); }
  // The serial of the window that registered last (0: none yet).
  uint64_t LastSerial() const { return FLastSerial; }

private:
  std::vector<Window> FWindows;
  uint64_t FLastSerial = 0;
};

} // namespace serverkit
