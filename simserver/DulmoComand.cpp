// The entry point of the simulated card server's client library: the kit's
// entry point over the connections of this library.
#include "component/DulmoComand.h"

#include "simserver/Connection.h"

#include "serverkit/ServerKit.h"
#include "serverkit/Windows.h"

#include <cstdlib>
#include <memory>

namespace {

serverkit::Registry& Connections() {
  static serverkit::Registry registry([](int32_t handle) {
    // The scenario file is read at each opening call.
    const char* file = std::getenv(simserver::ScenarioVariable);
    return std::make_shared<simserver::Connection>(handle, serverkit::HostPostMessage(),
                                                   file != nullptr ? file : "");
  });
  return registry;
}

} // namespace

DULMO_EXPORT int32_t DULMO_STDCALL DulmoComand(int32_t* serverHandle, const char* command,
                                               int32_t* commandLength, void* request,
                                               int32_t* requestLength, void* reply,
                                               int32_t* replyLength) {
  return serverkit::Enter(Connections(), serverHandle, command, commandLength, request,
                          requestLength, reply, replyLength);
}
