// The host's PostMessageA on Windows: user32's, which queues the message
// for the thread that made the window.
#include <windows.h>

#include "server/kit/Windows.h"

namespace serverkit {

PostFn HostPostMessage() {
  // The same function: a window handle is a pointer either way.
  return reinterpret_cast<PostFn>(&::PostMessageA);
}

} // namespace serverkit
