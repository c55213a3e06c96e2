// The simulated card server's connections, for the kit's entry point.
#include "server/sim/Connection.h"

#include "server/kit/ServerKit.h"
#include "server/kit/Windows.h"

#include <cstdlib>
#include <memory>

serverkit::Registry& serverkit::LibraryConnections() {
  static Registry registry([](int32_t handle) {
    // The scenario file is read at each opening call.
    const char* file = std::getenv(simserver::ScenarioVariable);
    return std::make_shared<simserver::Connection>(
        handle, HostPostMessage(), simserver::ReadScenarioFile(file != nullptr ? file : ""));
  });
  return registry;
}
