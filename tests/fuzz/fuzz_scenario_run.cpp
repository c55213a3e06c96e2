// The simulated server running a scenario, not only parsing it: any text
// that parses is run on a connection whose timed events all come within a
// few milliseconds, while a window is registered and the server's commands
// and the scenario's own are sent; the connection is then closed, with
// events perhaps still due. Nothing may crash or touch freed memory (the
// sanitizers watch the notification thread too), no command may fail with
// an internal error, and nothing may be posted after the close.
#include "server/sim/Connection.h"

#include "server/kit/CommandError.h"
#include "server/kit/Vocabulary.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> Closed{false};
std::atomic<uint64_t> Posted{0};

int Post(void*, unsigned int, uintptr_t, intptr_t) {
  if (Closed)
    std::abort(); // a post after System,Destroy has returned
  ++Posted;
  return 1;
}

// Whether the scenario's error lines give code 8 themselves, to a command
// of their own or in place of a built-in one.
bool GivesInternalError = false;

void Send(simserver::Connection& connection, const std::string& command,
          std::string_view request = {}) {
  bool destroy = false;
  try {
    connection.Run(command, request, 32000, destroy);
  } catch (const serverkit::CommandError& e) {
    if (e.Code() == serverkit::ErrInternal && !GivesInternalError)
      std::abort(); // a handler that failed in a way nobody foresaw
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  simserver::ScenarioSource source;
  source.name = "fuzz";
  std::string error;
  if (!simserver::ParseScenario(text, source.scenario, error))
    return 0;
  // Time runs fast: every event within 3 ms, a search within 1 ms.
  for (auto& event : source.scenario.events)
    event.atMs %= 4;
  source.scenario.searchMs = std::min<uint32_t>(source.scenario.searchMs, 1);
  for (auto& device : source.scenario.devices)
    device.facts.apduDelayMs = std::min<uint32_t>(device.facts.apduDelayMs, 1);
  const int devices = static_cast<int>(source.scenario.devices.size());
  std::vector<std::string> canned;
  GivesInternalError = false;
  for (const auto& command : source.scenario.commands) {
    canned.push_back(command.path + ",");
    GivesInternalError = GivesInternalError || command.errorCode == serverkit::ErrInternal;
  }

  Closed = false;
  {
    simserver::Connection connection(1, &Post, std::move(source));
    // The first registration starts the timed events.
    Send(connection, "System,AddHWndMsg,4242,1134");
    const std::string apdu("\x00\x84\x00\x00\x08", 5);
    for (int device = 0; device <= std::min(devices, 3); ++device) {
      const std::string k = std::to_string(device);
      Send(connection, "Card,Insert," + k);
      Send(connection, "Device,Info,");
      Send(connection, "Card,Info,");
      Send(connection, "Device,Info,Attributes,");
      Send(connection, "Device,Info,Features,");
      Send(connection, "Card,Apdu,", apdu);
      Send(connection, "Card,Unlock,");
      Send(connection, "Card,Apdu,", apdu);
      Send(connection, "Device,Select," + k);
      Send(connection, "System,TaskList,");
      Send(connection, "Card,Remove," + k);
    }
    Send(connection, "Device,Select,-1");
    Send(connection, "Device,SearchComPort," + std::to_string(1 + size % 255));
    Send(connection, "Device,List,");
    Send(connection, "Card,Echo,", text.substr(0, 64));
    Send(connection, "System,Sleep,0");
    Send(connection, "System,Notify,200,0,3");
    Send(connection, "System,Comands,");
    for (const auto& command : canned)
      Send(connection, command, text.substr(0, 16));
    // Some runs end with events still due, some after they have come.
    std::this_thread::sleep_for(std::chrono::milliseconds(size % 3 == 0 ? 4 : 0));
    bool destroy = false;
    connection.Run("System,Destroy,", {}, 0, destroy);
    connection.Close();
    Closed = true;
  }
  return 0;
}
