// The host's PostMessageA on Windows: user32's, which queues the message
// for the thread that made the window.
#include <windows.h>

#include "server/kit/Windows.h"

namespace serverkit {

PostFn HostPostMessage() {
  // The same function: a window handle is a pointer either way.
  return reinterpret_cast<PostFn>(&::PostMessageA);
}

PostResult PostThrough(PostFn post, void* wnd, unsigned int msg, uintptr_t wParam,
                       intptr_t lParam) {
  ::SetLastError(ERROR_SUCCESS);
  if (post(wnd, msg, wParam, lParam) != 0)
    return PostResult::Posted;
  return ::GetLastError() == ERROR_NOT_ENOUGH_QUOTA ? PostResult::Full : PostResult::Refused;
}

} // namespace serverkit
