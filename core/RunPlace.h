// Where dulmo run is in its script: a frame for each block under way, the
// script's steps at the bottom, each repeat's body above it; and the steps
// that do not run when the run stops there.
#pragma once

#include "script/Script.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TRunFrame {
  const std::vector<TStep>* steps = nullptr;
  std::size_t index = 0;         // the step under way
  std::string iteration;         // the rounds of this block ("2/10"), "" at the top
  const TStep* repeat = nullptr; // the repeat of a body, with its round
  uint64_t round = 0;
};

// A frame on the stack while its block runs.
class TRunFramed {
public:
  TRunFramed(std::vector<TRunFrame>& frames, TRunFrame frame) : FFrames(frames) {
    FFrames.push_back(std::move(frame));
  }
  ~TRunFramed() { FFrames.pop_back(); }
  TRunFramed(const TRunFramed&) = delete;
  TRunFramed& operator=(const TRunFramed&) = delete;

private:
  std::vector<TRunFrame>& FFrames;
};

// The label of a round within the rounds of the blocks around it:
// "1/2 3/10".
std::string JoinedRounds(const std::string& outer, const std::string& inner);
// Rounds first to count of a repeat: "3/10", "4-10/10".
std::string RoundsLabel(uint64_t first, uint64_t count);

// Each command and wait step that does not run when the run stops where
// frames say (innermost last), in the order they would have run, with the
// rounds it would have run in: the rest of the round, the rounds after it,
// the steps after each block; a repeat not begun gives its body's steps
// once for all its rounds. fromCurrent: the step under way does not run
// either.
void ForEachStepNotRun(const std::vector<TRunFrame>& frames, bool fromCurrent,
                       const std::function<void(const TStep&, const std::string&)>& each);
