// The simulated server's scenario parser on any text: it answers true or
// false with an error naming a line, and never crashes.
#include "server/sim/Scenario.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  simserver::Scenario scenario;
  std::string error;
  if (!simserver::ParseScenario(text, scenario, error) && error.empty())
    std::abort(); // a refusal always says why
  return 0;
}
