/*
 * Turns the stack of frames at which a run stopped into the command and wait steps still to come.
 * The walk goes from the innermost frame outward, giving for each frame the rest of its round and
 * then its later rounds, which is the order the run would have taken.
 */
#include "core/RunPlace.h"

namespace {

using TEach = std::function<void(const TStep&, const std::string&)>;

void NotRun(const TStep& step, const std::string& iteration, const TEach& each) {
  switch (step.kind) {
  case TStep::Kind::Command:
  case TStep::Kind::Wait:
    each(step, iteration);
    break;
  case TStep::Kind::Repeat:
    // The body is walked once whatever the count: a repeat of 3 not begun inside round "2/10"
    // gives its steps as "2/10 1-3/3".
    for (const TStep& inner : step.body)
      NotRun(inner, JoinedRounds(iteration, RoundsLabel(1, step.count)), each);
    break;
  case TStep::Kind::Sleep:
  case TStep::Kind::Timeout:
    break;
  }
}

} // namespace

std::string JoinedRounds(const std::string& outer, const std::string& inner) {
  return outer.empty() ? inner : outer + " " + inner;
}

std::string RoundsLabel(uint64_t first, uint64_t count) {
  const std::string last = std::to_string(count);
  return (first == count ? last : std::to_string(first) + "-" + last) + "/" + last;
}

void ForEachStepNotRun(const std::vector<TRunFrame>& frames, bool fromCurrent, const TEach& each) {
  for (std::size_t f = frames.size(); f-- > 0;) {
    const TRunFrame& frame = frames[f];
    const bool innermost = f + 1 == frames.size();
    // In an outer frame the index is that of the repeat whose body is the next frame, so its steps
    // begin one past it.
    for (std::size_t j = frame.index + (innermost && fromCurrent ? 0 : 1); j < frame.steps->size();
         ++j)
      NotRun((*frame.steps)[j], frame.iteration, each);
    // The rounds after this one.
    if (frame.repeat != nullptr && frame.round < frame.repeat->count) {
      // This frame's iteration already holds its own round, so the outer part comes from the frame
      // below: after round 2 of 10 within "1/2" this gives "1/2 3-10/10".
      const std::string rounds = JoinedRounds(f > 0 ? frames[f - 1].iteration : "",
                                              RoundsLabel(frame.round + 1, frame.repeat->count));
      for (const TStep& step : *frame.steps)
        NotRun(step, rounds, each);
    }
  }
}
