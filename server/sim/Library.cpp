// The simulated card server's connections, for the kit's entry point.
#include "server/sim/Connection.h"
#include "server/sim/Replay.h"
#include "server/sim/ServerFile.h"

#include "recording/Recording.h"
#include "server/kit/ServerKit.h"
#include "server/kit/Windows.h"

#include <cstdlib>
#include <memory>

serverkit::Registry& serverkit::LibraryConnections() {
  static Registry registry([](int32_t handle) -> std::shared_ptr<Connection> {
    // The file is read at each opening call: a scenario, or a recording
    // that the connection plays back.
    const char* variable = std::getenv(simserver::ScenarioVariable);
    const std::string file = variable != nullptr ? variable : "";
    if (file.empty())
      return std::make_shared<simserver::Connection>(handle, HostPostMessage(),
                                                     simserver::ScenarioSource());
    // A scenario's limit first: only a recording may be larger.
    simserver::ServerFile read = simserver::ReadServerFile(file, simserver::MaxScenarioBytes);
    if (read.error.empty() && read.text.size() > simserver::MaxScenarioBytes &&
        recording::IsRecording(read.text))
      read = simserver::ReadServerFile(file, simserver::MaxRecordingBytes);
    if (read.error.empty() && recording::IsRecording(read.text))
      return std::make_shared<simserver::Replay>(handle, HostPostMessage(),
                                                 simserver::ReplayFromText(file, read.text));
    return std::make_shared<simserver::Connection>(handle, HostPostMessage(),
                                                   simserver::ScenarioFromFile(file, read));
  });
  return registry;
}
