// A capture as a replay answers from it: each call is answered by the
// first recorded call of the same function with the same arguments that
// has not answered yet, so the calls of one kind come in their recorded
// order whatever the threads of the program do in between. The time a
// wait may take does not tell calls apart. A recorded call whose pointers
// the library took is matched with what the program's pointers point to;
// one whose pointers it refused, with the scalars alone.
#pragma once

#include "recording/Capture.h"

#include <cstddef>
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
  const std::string& Path() const { return FPath; }
  recording::PcscSystem System() const { return FSystem; }

  using Contents = std::function<void(std::vector<recording::PcscArgument>&)>;
  // The answer; null where none is left, with the call as a capture would
  // write it in asked.
  const recording::PcscCall* Answer(const std::string& function,
                                    const std::vector<recording::PcscArgument>& scalars,
                                    const Contents& contents, std::string& asked);
  // A text pcsc_stringify_error gave for code; null where none was
  // recorded.
  const std::string* Text(uint32_t code) const;
  // How many recorded calls have not answered; the first's line and
  // function in first.
  std::size_t Unused(std::string& first);

private:
  struct Group {
    std::deque<std::size_t> order;                                   // every call, in order
    std::unordered_map<std::string, std::deque<std::size_t>> byFull; // those with contents
  };
  std::string Key(const std::string& function, const std::vector<recording::PcscArgument>& in,
                  bool contents) const;
  static void Drop(std::deque<std::size_t>& queue, const std::vector<bool>& used);

  std::string FPath;
  recording::PcscSystem FSystem = recording::PcscSystem::Linux;
  std::vector<recording::PcscCall> FCalls;
  std::vector<bool> FContents;
  std::unordered_map<std::string, Group> FGroups; // by the scalars
  std::unordered_map<uint32_t, std::string> FTexts;

  std::mutex FLock;
  std::vector<bool> FUsed;
};

} // namespace capture
