// The script parser of dulmo run on any text, and every expectation it
// yields judged against bytes taken from the same input: a refusal always
// names the line and says why, and judging never reads outside the reply.
// Half-byte masks ("61XX", "9X") give whole bytes: each item's value lies
// within its mask, and the mask is a whole half byte or more.
#include "script/Pattern.h"
#include "script/Script.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void JudgeAll(const std::vector<TStep>& steps, const uint8_t* data, size_t size) {
  for (const TStep& step : steps) {
    if (step.kind == TStep::Kind::Repeat) {
      JudgeAll(step.body, data, size);
      continue;
    }
    if (step.kind != TStep::Kind::Command)
      continue;
    // The reply: the input's last bytes, as many as the request is long.
    const size_t length = std::min(size, step.request.size());
    TOutcome outcome;
    outcome.bytes = data + size - length;
    outcome.length = length;
    for (const TPattern& pattern : step.expect.alternatives)
      for (const TPatternItem& item : pattern)
        if ((item.value & ~item.mask) != 0 ||
            (item.mask != 0x00 && item.mask != 0x0F && item.mask != 0xF0 && item.mask != 0xFF) ||
            (item.kind == TPatternItem::Kind::Byte && !item.Takes(item.value)))
          std::abort();
    const std::string judged = Judge(step.expect, outcome, step.command);
    bool matched = step.expect.kind != TExpectation::Kind::Reply;
    for (const TPattern& pattern : step.expect.alternatives)
      matched = matched || Matches(pattern, outcome.bytes, outcome.length);
    if (step.expect.kind != TExpectation::Kind::Error && matched != judged.empty())
      std::abort(); // a judgement that contradicts the match
    outcome.failed = true;
    outcome.code = static_cast<int32_t>(length);
    outcome.errorText.assign(reinterpret_cast<const char*>(data), std::min<size_t>(size, 300));
    Judge(step.expect, outcome);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TScript script;
  std::string error;
  if (!ParseScript(std::string(text), "fuzz", script, error)) {
    if (error.rfind("fuzz:", 0) != 0 || !script.steps.empty())
      std::abort(); // a refusal names the line and leaves no steps
    return 0;
  }
  if (!error.empty())
    std::abort();
  JudgeAll(script.steps, data, size);
  return 0;
}
