// DULMO32.DLL over PC/SC: the kit's entry point over the sessions of this
// library.
#include "component/DulmoComand.h"

#include "pcsc/PcscSession.h"

#include "serverkit/ServerKit.h"

#include <memory>

namespace {

// The registry is built on the first call, by one thread alone even when several arrive together,
// and is shared by later calls. The factory ignores its number, so every session is made alike.
serverkit::Registry& Sessions() {
  static serverkit::Registry registry([](int32_t) { return std::make_shared<pcsc::Session>(); });
  return registry;
}

} // namespace

DULMO_EXPORT int32_t DULMO_STDCALL DulmoComand(int32_t* serverHandle, const char* command,
                                               int32_t* commandLength, void* request,
                                               int32_t* requestLength, void* reply,
                                               int32_t* replyLength) {
  // The arguments go on as they came, with no check here.
  return serverkit::Enter(Sessions(), serverHandle, command, commandLength, request, requestLength,
                          reply, replyLength);
}
