// The windows a client registers for notifications, and the host's
// PostMessageA through which the library posts to them.
#pragma once

#include "server/kit/CommandTree.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace serverkit {

using PostFn = int (*)(void* wnd, unsigned int msg, uintptr_t wParam, intptr_t lParam);

// The host program's PostMessageA, looked up once with
// dlsym(RTLD_DEFAULT, "PostMessageA"); null when the host exports none,
// and then nothing is posted.
PostFn HostPostMessage();

struct Window {
  void* wnd;
  unsigned int msg;
};

// The window of "System,AddHWndMsg,<window>,<message>" and
// "System,DelHWnd,<window>": a signed 32-bit decimal handle other than 0,
// and a message number from 1 to 4294967295 (0 for DelHWnd). Throws
// CommandError (ErrBadArgument) for anything else.
Window WindowArgument(const Route& route);

class WindowList {
public:
  // A window registered already gets the new message number.
  void Add(const Window& window);
  // Forgets the window; throws CommandError (ErrBadArgument) when it is
  // not registered. Waits for a PostToAll under way: once this returns,
  // nothing more reaches the window.
  void Remove(void* wnd);
  // Forgets every window, likewise.
  void Clear();
  std::vector<Window> Snapshot() const;
  std::size_t Count() const;
  // Posts the notification to every window registered, in the order they
  // registered; nothing without post.
  void PostToAll(PostFn post, int32_t code, intptr_t lParam);

private:
  mutable std::mutex FLock;
  std::condition_variable FPostDone;
  std::vector<Window> FWindows;
  int FPosting = 0; // PostToAll calls under way
};

} // namespace serverkit
