// A recording as a replay holds it (recording/Recording.h): each recorded
// command with its answer and each event and card entry, packed so that a
// connection playing a large recording holds about the file's size: the
// bytes once, in one store, a few numbers per line, and the answers found
// by command and request through one sorted index. Read once, then only
// read from (the connection's lock guards the replay's place, not this).
#pragma once

#include "recording/Recording.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace simserver {

// What a recorded command is to the replay.
enum class AnswerKind : uint8_t {
  Moves,  // a command of the session: the replay goes on behind its answer
  Server, // a question about the server whose answer stays (the tree, its version)
  State,  // a question about the devices and cards that the component asks by itself
};

// The command as the replay compares it: folded to lower case, without
// one closing ','.
std::string CommandKey(std::string_view command);
AnswerKind KindOf(std::string_view commandKey);

class ReplayBook {
public:
  struct Answer {
    uint32_t at = 0; // in the store: the command key, the request, the reply or error text
    uint32_t requestLength = 0;
    uint32_t replyLength = 0;      // of the reply, or of the error text
    uint32_t happeningsBefore = 0; // the events and card entries recorded before it
    int32_t code = 0;              // of a failed command
    uint8_t commandLength = 0;     // of the command key (a command has at most 255 characters)
    AnswerKind kind = AnswerKind::Moves;
    bool failed = false;
    int64_t endUs = 0; // when the call returned in the recording
  };
  // An event or card entry, timed after its anchor: the last recorded
  // command that moves the replay on before it (-1: none, the start).
  struct Happening {
    int64_t afterUs = 0;
    int32_t anchor = -1;
    bool isEvent = true; // else a card entry, its ATR and protocol in the store
    recording::Event event;
    uint32_t at = 0;
    uint32_t atrLength = 0;
    uint32_t protocolLength = 0;
  };

  // Reads the recording; false with "name:line: what is wrong" in error.
  bool Read(std::string_view text, const std::string& name, std::string& error);

  const recording::Header& Header() const { return FHeader; }
  const std::vector<Answer>& Answers() const { return FAnswers; }
  const std::vector<Happening>& Happenings() const { return FHappenings; }
  // The timing of the happenings, for a replay that runs faster (a fuzzer).
  std::vector<Happening>& Happenings() { return FHappenings; }

  // The recorded answers of command (a CommandKey) with request, as
  // indices into Answers(), ascending.
  std::span<const uint32_t> Find(std::string_view commandKey, std::string_view request) const;
  // How often command (a CommandKey) was recorded, with any request.
  std::size_t Count(std::string_view commandKey) const;

  std::string_view Command(const Answer& answer) const;
  std::string_view Request(const Answer& answer) const;
  // The reply, or the error text of a failed command.
  std::string_view Reply(const Answer& answer) const;
  recording::Card Card(const Happening& happening) const;

private:
  class Reader;
  std::string_view Key(uint32_t index) const;
  uint64_t Hash(uint32_t index) const;

  recording::Header FHeader;
  std::string FStore;
  std::vector<Answer> FAnswers;
  std::vector<Happening> FHappenings;
  // Indices of FAnswers, ordered by the hash of command and request, then
  // by the command and request, then by index.
  std::vector<uint32_t> FIndex;
  // The commands recorded, by the hash of their key, with how often each
  // was recorded: ordered by hash.
  std::vector<std::pair<uint64_t, uint32_t>> FCommands;
};

} // namespace simserver
