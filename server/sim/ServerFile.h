// The file that DULMO_SIM_SCENARIO names: a scenario (Scenario.h) or a
// recording of a session (recording/Recording.h), which the server plays
// back (Replay.h). Read at each opening call.
#pragma once

#include <cstddef>
#include <string>

namespace simserver {

constexpr const char* ScenarioVariable = "DULMO_SIM_SCENARIO";
// The most a scenario file may hold, and a recording.
constexpr std::size_t MaxScenarioBytes = 16 * 1024 * 1024;
constexpr std::size_t MaxRecordingBytes = 64 * 1024 * 1024;

struct ServerFile {
  std::string text;
  std::string error; // not empty: the file cannot be read ("cannot be read")
};

// Reads at most limit bytes and one more, whatever the file (/dev/zero
// too): a text longer than limit is one that is too large.
ServerFile ReadServerFile(const std::string& file, std::size_t limit);

} // namespace simserver
