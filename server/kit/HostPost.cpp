// The host's PostMessageA where the host program provides it: a program of
// the project exports its platform's PostMessageA.
#include "server/kit/Windows.h"

#include <dlfcn.h>

namespace serverkit {

PostFn HostPostMessage() {
  static const auto post = reinterpret_cast<PostFn>(dlsym(RTLD_DEFAULT, "PostMessageA"));
  return post;
}

} // namespace serverkit
