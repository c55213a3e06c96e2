// Expected replies of script steps: byte patterns with wildcards and
// alternatives, expected errors, and the judgement of what a command gave
// against what was expected, with the differing bytes marked.
#pragma once

#include "core/Outcome.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A byte given in full ("6A"), by one half ("6X", "X2": X stands for any
// half byte) or not at all ("XX"), or a run of any bytes ("*").
struct TPatternItem {
  enum class Kind : uint8_t { Byte, AnyRun };
  Kind kind = Kind::Byte;
  uint8_t value = 0;   // the bits given, within mask
  uint8_t mask = 0xFF; // the bits that count: FF, F0, 0F, or 00 for any byte
  bool Takes(uint8_t byte) const { return kind == Kind::Byte && (byte & mask) == value; }
};
using TPattern = std::vector<TPatternItem>;

struct TExpectation {
  // Success: no expectation written, the command must not fail. Reply: the
  // reply matches one of the alternatives. Error: the command fails, with
  // the given code when hasCode.
  enum class Kind : uint8_t { Success, Reply, Error };
  Kind kind = Kind::Success;
  bool hasCode = false;
  bool textual = false; // written as quoted text: replies are shown as text
  int32_t code = 0;
  std::vector<TPattern> alternatives;
  std::string_view source; // as written after "->": a view into the script's text
};

// Whether bytes match the pattern as a whole: a Byte item matches one byte
// whose bits within its mask are its value, AnyRun any run of bytes, none
// included.
bool Matches(const TPattern& pattern, const uint8_t* bytes, std::size_t length);

// The bytes that differ from a pattern: the part before its first AnyRun is
// laid against the start of the reply, the part after its last one against
// the end; a pattern without AnyRun byte by byte. missing counts pattern
// bytes that the reply is too short for.
struct TDifferences {
  std::vector<bool> marks; // one per reply byte
  std::size_t missing = 0;
  std::size_t Count() const;
};
TDifferences Differences(const TPattern& pattern, const uint8_t* bytes, std::size_t length);

// Empty when the outcome meets the expectation; otherwise what came back
// against what was expected, on one line: "got 61 10 [6A 82], expected
// * 90 00". Where the replies of command end in a status word, what it
// means follows: "; SW 6A 82: wrong parameters P1-P2: file or application
// not found" (for the APDU in request, where it means something of its own
// there); an error code that came without a text gets its meaning.
std::string Judge(const TExpectation& expectation, const TOutcome& outcome,
                  std::string_view command = {}, const std::vector<uint8_t>& request = {});
// The reply as Judge shows it: hex groups, or quoted text, with marked
// runs in brackets; a long reply as a window around its first mark.
std::string ShowReply(const uint8_t* bytes, std::size_t length, const std::vector<bool>& marks,
                      bool textual);
