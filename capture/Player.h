// A capture as a replay answers from it: each call is answered by the
// first recorded call of the same function with the same arguments that
// has not answered yet, so the calls of one kind come in their recorded
// order whatever the threads of the program do in between. The time a
// wait may take does not tell calls apart. A recorded call whose pointers
// the library took is matched with what the program's pointers point to;
// one whose pointers it did not take, with the scalars alone.
//
// The capture's text is kept as it is, with a few bytes a call beside it
// (where its line is, the hashes of its arguments): a call's line is read
// again when it answers, so a replay holds little more than the file.
#pragma once

#include "recording/Capture.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace capture {

class Player {
public:
  // False with the reason.
  bool Load(const std::string& path, std::string& problem);
  recording::PcscSystem System() const { return FSystem; }

  using Contents = std::function<void(std::vector<recording::PcscArgument>&)>;
  // The answer into answer; false where none is left, with the call as a
  // capture would write it in asked.
  bool Answer(const std::string& function, const std::vector<recording::PcscArgument>& scalars,
              const Contents& contents, recording::PcscCall& answer, std::string& asked);
  // A text pcsc_stringify_error gave for code; null where none was
  // recorded.
  const std::string* Text(uint32_t code) const;
  // How many recorded calls have not answered; the first's line and
  // function in first.
  std::size_t Unused(std::string& first);

private:
  struct Recorded {
    uint32_t line = 0;     // its line in the capture
    bool contents = false; // its pointers' contents were written
  };
  // The calls in order, each once among order and, with contents, in the
  // queue of its full arguments' hash.
  struct Group {
    std::deque<uint32_t> order;
    std::unordered_map<uint64_t, std::deque<uint32_t>> byFull;
  };
  std::string Key(const std::string& function, const std::vector<recording::PcscArgument>& in,
                  bool contents) const;
  // The recorded call at index read again; false where its line does not
  // read (it did when the capture was loaded).
  bool Read(uint32_t index, recording::PcscCall& call) const;
  // The first in queue that has not answered and whose arguments are key.
  bool Take(std::deque<uint32_t>& queue, const std::string& key, bool contents,
            recording::PcscCall& answer);

  std::string FPath;
  recording::PcscSystem FSystem = recording::PcscSystem::Linux;
  std::string FText;
  std::vector<std::size_t> FLines; // where each line starts: line n at FLines[n - 1]
  std::vector<Recorded> FCalls;
  std::unordered_map<uint64_t, Group> FGroups; // by the hash of the scalars
  std::unordered_map<uint32_t, std::string> FTexts;

  std::mutex FLock;
  std::vector<bool> FUsed;
};

} // namespace capture
