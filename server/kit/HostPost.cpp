// The host's PostMessageA where the host program provides it: a program of
// the project exports its platform's PostMessageA.
#include "server/kit/Windows.h"

#include <dlfcn.h>

#include <cerrno>

namespace serverkit {

PostFn HostPostMessage() {
  static const auto post = reinterpret_cast<PostFn>(dlsym(RTLD_DEFAULT, "PostMessageA"));
  return post;
}

PostResult PostThrough(PostFn post, void* wnd, unsigned int msg, uintptr_t wParam,
                       intptr_t lParam) {
  errno = 0;
  if (post(wnd, msg, wParam, lParam) != 0)
    return PostResult::Posted;
  return errno == EAGAIN ? PostResult::Full : PostResult::Refused;
}

} // namespace serverkit
