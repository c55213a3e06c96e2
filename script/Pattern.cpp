/*
 * Decides whether a command's outcome meets its expectation and, if not, words the reason. Judge
 * leads: it deals with the Success and Error kinds first, then tries Matches on the alternatives,
 * and only when none fits does it run Differences on each to find the closest. The marks from
 * Differences go to ShowReply, which has the differing bytes bracketed. An empty string from Judge
 * means success, so a mismatch has to yield some text.
 */
#include "script/Pattern.h"

#include "core/Replies.h"
#include "script/Escape.h"

#include <algorithm>
#include <limits>

namespace {

// Stands for no AnyRun met yet; no index into a pattern reaches it.
constexpr std::size_t None = std::numeric_limits<std::size_t>::max();
// Replies up to this length are shown whole; longer ones as a window.
constexpr std::size_t ShownWhole = 64;
// Has to stay at or below ShownWhole: ShowReply subtracts it from the length of a reply longer
// than that, and the unsigned result would wrap.
constexpr std::size_t WindowLength = 48;
constexpr std::size_t WindowLead = 8;

bool ItemMatches(const TPatternItem& item, uint8_t byte) {
  return item.Takes(byte);
}

// markCode puts the code in brackets, for when the code itself is what differs: error [5] instead
// of error 5. A code of 0 or below is not shown.
std::string ErrorText(const TOutcome& outcome, bool markCode) {
  std::string text = "error";
  if (outcome.code > 0)
    text +=
        markCode ? " [" + std::to_string(outcome.code) + "]" : " " + std::to_string(outcome.code);
  if (!outcome.errorText.empty()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(outcome.errorText.data());
    text += " " + EscapeQuoted(bytes, outcome.errorText.size(), {});
  } else if (const std::string meaning = ServerErrorCodeText(outcome.code); !meaning.empty()) {
    text += " (no text: " + meaning + ")";
  }
  return text;
}

std::string Plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

} // namespace

bool Matches(const TPattern& pattern, const uint8_t* bytes, std::size_t length) {
  // Wildcard matching that backtracks only to the latest AnyRun.
  const std::size_t m = pattern.size();
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t star = None;
  std::size_t resume = 0;
  while (i < length) {
    if (j < m && pattern[j].kind == TPatternItem::Kind::AnyRun) {
      // The run takes no byte at first; resume remembers where it began so that it can grow.
      star = j++;
      resume = i;
    } else if (j < m && ItemMatches(pattern[j], bytes[i])) {
      ++i;
      ++j;
    } else if (star != None) {
      // Let the latest run take one more byte and try again after it. With * 90 00 against 90 90
      // 00, the first 90 fits, 00 fails on the second 90, and the retry from byte 1 matches to the
      // end.
      j = star + 1;
      i = ++resume;
    } else {
      return false;
    }
  }
  // Runs left over may be empty; a Byte item left over means the reply was too short.
  while (j < m && pattern[j].kind == TPatternItem::Kind::AnyRun)
    ++j;
  return j == m;
}

std::size_t TDifferences::Count() const {
  return missing + static_cast<std::size_t>(std::count(marks.begin(), marks.end(), true));
}

TDifferences Differences(const TPattern& pattern, const uint8_t* bytes, std::size_t length) {
  TDifferences result;
  result.marks.assign(length, false);
  const auto isRun = [](const TPatternItem& item) {
    return item.kind == TPatternItem::Kind::AnyRun;
  };
  const auto firstRun = std::find_if(pattern.begin(), pattern.end(), isRun);
  if (firstRun == pattern.end()) {
    // Laid against the start and, when the lengths differ, against the end
    // (a status word after unexpected data); the closer of the two counts.
    const std::size_t m = pattern.size();
    // Pattern 90 00 against 61 10 90 00 gives 4 marks from the start but 2 from the end, so the
    // end wins below. A tie keeps the start.
    for (std::size_t i = 0; i < length; ++i)
      result.marks[i] = i >= m || !ItemMatches(pattern[i], bytes[i]);
    result.missing = m > length ? m - length : 0;
    if (m == length)
      return result;
    TDifferences fromEnd;
    fromEnd.marks.assign(length, true);
    // When the pattern is longer than the reply, its first m - length items have no byte to face;
    // the test also keeps the unsigned index from wrapping.
    for (std::size_t k = 0; k < m; ++k)
      if (length + k >= m)
        fromEnd.marks[length + k - m] = !ItemMatches(pattern[k], bytes[length + k - m]);
    fromEnd.missing = result.missing;
    return fromEnd.Count() < result.Count() ? fromEnd : result;
  }
  const auto head = static_cast<std::size_t>(firstRun - pattern.begin());
  const auto lastRun = std::find_if(pattern.rbegin(), pattern.rend(), isRun);
  const auto tail = static_cast<std::size_t>(lastRun - pattern.rbegin());
  // Only the items outside the outermost runs have a fixed place. Bytes in between stay unmarked,
  // even if items between two runs found no match.
  for (std::size_t i = 0; i < std::min(head, length); ++i)
    result.marks[i] = !ItemMatches(pattern[i], bytes[i]);
  for (std::size_t k = 0; k < tail; ++k) {
    // Tail item k stands against reply byte length - tail + k, if that
    // byte is not taken by the head already.
    if (length + k < tail || length - tail + k < head)
      continue;
    const std::size_t at = length - tail + k;
    result.marks[at] = !ItemMatches(pattern[pattern.size() - tail + k], bytes[at]);
  }
  result.missing = head + tail > length ? head + tail - length : 0;
  return result;
}

std::string ShowReply(const uint8_t* bytes, std::size_t length, const std::vector<bool>& marks,
                      bool textual) {
  const auto show = [&](std::size_t from, std::size_t count) {
    std::vector<bool> part;
    if (marks.size() >= from + count)
      part.assign(marks.begin() + static_cast<std::ptrdiff_t>(from),
                  marks.begin() + static_cast<std::ptrdiff_t>(from + count));
    return textual ? EscapeQuoted(bytes + from, count, part) : MarkedHex(bytes + from, count, part);
  };
  if (length == 0)
    return textual ? "\"\"" : "nothing";
  if (length <= ShownWhole)
    return show(0, length);
  const auto first = std::find(marks.begin(), marks.end(), true);
  const std::size_t mark =
      first == marks.end() ? 0 : static_cast<std::size_t>(first - marks.begin());
  // The window starts 8 bytes before the first mark, but not so late that it would run past the
  // end: with 100 bytes, a mark at 20 starts it at 12, a mark at 90 at 52.
  const std::size_t from =
      std::min(mark > WindowLead ? mark - WindowLead : 0, length - WindowLength);
  std::string text = from > 0 ? "... " : "";
  text += show(from, WindowLength);
  if (from + WindowLength < length)
    text += " ...";
  return text + " (" + Plural(length, "byte") + ")";
}

std::string Judge(const TExpectation& expectation, const TOutcome& outcome,
                  std::string_view command, const std::vector<uint8_t>& request) {
  // What the status word that ends the reply means, after the rest.
  const auto explained = [&](std::string judged) {
    const std::string meaning =
        ReplyStatusText(command, outcome.bytes, outcome.length, request.data(), request.size());
    return meaning.empty() ? judged : judged + "; " + meaning;
  };
  const auto expected = [&expectation] {
    return ", expected " + EscapeUserText(expectation.source);
  };
  switch (expectation.kind) {
  case TExpectation::Kind::Success:
    return outcome.failed ? "got " + ErrorText(outcome, false) : std::string();
  case TExpectation::Kind::Error:
    if (!outcome.failed)
      return explained("got " + ShowReply(outcome.bytes, outcome.length, {}, expectation.textual) +
                       expected());
    // Without a code in the expectation, any failure will do.
    if (expectation.hasCode && outcome.code != expectation.code)
      return "got " + ErrorText(outcome, true) + expected();
    return {};
  case TExpectation::Kind::Reply:
    break;
  }
  if (outcome.failed)
    return "got " + ErrorText(outcome, false) + expected();
  for (const TPattern& pattern : expectation.alternatives)
    if (Matches(pattern, outcome.bytes, outcome.length))
      return {};
  // Show the differences against the alternative that comes closest.
  TDifferences best;
  bool first = true;
  for (const TPattern& pattern : expectation.alternatives) {
    TDifferences d = Differences(pattern, outcome.bytes, outcome.length);
    // first is needed because the untouched best counts 0 differences, which no alternative could
    // undercut. Equal counts keep the one written earlier.
    if (first || d.Count() < best.Count())
      best = std::move(d);
    first = false;
  }
  std::string got = ShowReply(outcome.bytes, outcome.length, best.marks, expectation.textual);
  if (best.missing > 0)
    got += " (" + Plural(best.missing, "byte") + " short)";
  return explained("got " + got + expected());
}
