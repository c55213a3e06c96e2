/*
 * Turns the text of a script into a tree of steps, one line at a time. ParseScript first moves the
 * text into shared storage, since the source fields of steps and expectations are views into it,
 * then checks, tokenizes and dispatches each line. repeat and end work on a stack of open blocks;
 * other lines go through ParseStepLine into the innermost open block, or into the script when none
 * is open. A syntax error travels as TSyntaxError to ParseScript, which adds name and line, or to
 * ParseTime for a single time.
 */
#include "script/Script.h"

#include "script/Escape.h"
#include "script/Number.h"
#include "script/ScriptTokens.h"
#include "textconv/MyStr.h"
#include "textconv/TextLines.h"

#include <algorithm>
#include <stdexcept>

namespace {

using namespace scripttokens;

// A half byte of a word: a hex digit, or in an expected reply X for any.
// Gives its value and mask (0 for X), or false for any other character.
bool HalfByte(char c, uint8_t& value, uint8_t& mask) {
  value = HexDigitValue(c);
  mask = 0x0F;
  if (value < 16)
    return true;
  // The value is 0 wherever the mask is, because TPatternItem::Takes compares the masked byte with
  // the whole value.
  value = 0;
  mask = 0;
  return c == 'X' || c == 'x';
}

// Hex bytes of a word: pairs of digits, run together or not ("00A4"); in an
// expected reply X for any half byte (61XX, 9XXX, 6X XX). Calls
// byte(value, mask) per pair, mask FF for a byte given in full.
template <typename TByte> void ReadHex(std::string_view word, bool wildcards, TByte byte) {
  // This comes before the loop, which reads word[k + 1] unchecked.
  if (word.size() % 2 != 0)
    Fail(wildcards ? "'" + std::string(word) +
                         "' is no whole number of bytes: each byte is two hex digits, or X for "
                         "any half of it (61XX, 9XXX)"
                   : "'" + std::string(word) + "' is no hex: bytes are pairs of hex digits");
  for (std::size_t k = 0; k < word.size(); k += 2) {
    uint8_t high = 0;
    uint8_t highMask = 0;
    uint8_t low = 0;
    uint8_t lowMask = 0;
    if (!HalfByte(word[k], high, highMask) || !HalfByte(word[k + 1], low, lowMask))
      Fail("'" + std::string(word.substr(k, 2)) + "' in '" + std::string(word) +
           "' is no hex byte");
    // 6X gives value 60 with mask F0, X2 gives 02 with 0F, and XX gives 00 with 00.
    const auto mask = static_cast<uint8_t>(highMask << 4 | lowMask);
    if (mask != 0xFF && !wildcards)
      Fail("'" + std::string(word) +
           "': " + (mask == 0 ? "XX stands for any byte" : "X stands for any half byte") +
           " only in an expected reply");
    byte(static_cast<uint8_t>(high << 4 | low), mask);
  }
}

// Both spellings mean the same. A quoted "*" is a Text token and stays a plain byte.
bool IsAnyRun(const TToken& token) {
  return token.kind == TToken::Kind::Word && (token.word == "*" || token.word == "..");
}

// How many bytes (or pattern items) tokens[from, to) give at most, up to
// the first '->' or '|'.
std::size_t ByteBound(const std::vector<TToken>& tokens, std::size_t from, std::size_t to) {
  // Used to reserve memory only, so a figure too high does no harm. 00A4 "ab" * gives 2 + 2 + 1 =
  // 5. Malformed words are counted here too and refused later by ReadHex.
  std::size_t bound = 0;
  for (std::size_t k = from; k < to; ++k) {
    const TToken& token = tokens[k];
    if (token.kind == TToken::Kind::Arrow || token.kind == TToken::Kind::Bar)
      break;
    bound += token.kind == TToken::Kind::Text ? token.bytes.size()
             : IsAnyRun(token)                ? 1
                                              : token.word.size() / 2;
  }
  return bound;
}

// UTF-8 as Latin-1, without a copy where it is plain ASCII.
std::string Latin1(std::string_view text) {
  for (const char c : text)
    if (static_cast<uint8_t>(c) >= 0x80)
      return Utf8ToLatin1(std::string(text));
  return std::string(text);
}

// "30s", "500ms", "1.5s", "2m".
int64_t ParseDuration(std::string_view word) {
  // A sign is no part of the number, so -5s leaves it empty and fails. 1.5s splits into 1.5 and s,
  // and 1.2.3s fails because ParseWhole must use up all of 1.2.3.
  std::size_t unitAt = 0;
  while (unitAt < word.size() &&
         ((word[unitAt] >= '0' && word[unitAt] <= '9') || word[unitAt] == '.'))
    ++unitAt;
  const std::string_view number = word.substr(0, unitAt);
  const std::string_view unit = word.substr(unitAt);
  double value = 0;
  if (!ParseWhole(number, value))
    Fail("'" + std::string(word) + "' is no time: write it as 30s, 1.5s, 500ms or 2m");
  double factor = 0;
  if (unit == "ms")
    factor = 1;
  else if (unit == "s")
    factor = 1000;
  else if (unit == "m")
    factor = 60000;
  else if (unit.empty())
    Fail("'" + std::string(word) + "' has no unit: the units are ms, s and m (500ms, 30s, 2m)");
  else
    Fail("'" + std::string(word) + "' has no unit dulmo knows ('" + std::string(unit) +
         "'): the units are ms, s and m (500ms, 30s, 2m)");
  const double ms = value * factor;
  // Checked before the cast, so that the result fits int64_t. Exactly a day passes.
  if (ms > static_cast<double>(ScriptMaxMilliseconds))
    Fail("'" + std::string(word) + "' is longer than a day");
  // Rounds to the nearest millisecond: 0.5ms gives 1, 0.4ms gives 0. A time of 0 is accepted here;
  // callers that need more than that check for themselves.
  return static_cast<int64_t>(ms + 0.5);
}

// Cuts the line from the first token's start to the last one's end, which keeps the blanks between
// them as written. The result is a view, valid only as long as the text behind line.
std::string_view Words(const std::vector<TToken>& tokens, std::size_t from, std::size_t to,
                       std::string_view line) {
  if (from >= to)
    return {};
  return line.substr(tokens[from].begin, tokens[to - 1].end - tokens[from].begin);
}

void RequireWords(const std::vector<TToken>& tokens, const char* keyword) {
  for (const TToken& token : tokens)
    if (token.kind != TToken::Kind::Word)
      Fail(std::string(keyword) + " takes words only, no quotes, '->' or '|'");
}

void ParseWait(const std::vector<TToken>& tokens, TStep& step) {
  RequireWords(tokens, "wait");
  if (tokens.size() < 3 || tokens.size() > 4)
    Fail("write wait EVENT [DEVICE] TIME, as in: wait CardActive 1 30s");
  step.kind = TStep::Kind::Wait;
  std::string error;
  // ParseEventFilter takes event and device as one comma-separated text: wait CardActive 1 30s
  // asks for CardActive,1.
  std::string filter(tokens[1].word);
  if (tokens.size() == 4) {
    filter += ',';
    filter += tokens[2].word;
  }
  if (!ParseEventFilter(filter, step.event, error))
    Fail(error);
  step.milliseconds = ParseDuration(tokens.back().word);
}

void ParseExpectation(const std::vector<TToken>& tokens, std::size_t from, std::string_view line,
                      TExpectation& expect) {
  // Set before the branches part, as Judge quotes it for expected errors and replies alike.
  expect.source = Words(tokens, from, tokens.size(), line);
  if (from == tokens.size())
    Fail("nothing after '->': write the reply expected, '*' for any, or error");
  if (tokens[from].kind == TToken::Kind::Word && tokens[from].word == "error") {
    expect.kind = TExpectation::Kind::Error;
    if (tokens.size() - from > 2)
      Fail("write -> error, or -> error CODE");
    if (tokens.size() - from == 2) {
      int64_t code = 0;
      if (tokens[from + 1].kind != TToken::Kind::Word || !ParseWhole(tokens[from + 1].word, code) ||
          code < 1 || code > INT32_MAX)
        Fail("an error code is a number from 1 to 2147483647");
      expect.hasCode = true;
      expect.code = static_cast<int32_t>(code);
    }
    return;
  }
  expect.kind = TExpectation::Kind::Reply;
  std::size_t bars = 0;
  for (std::size_t k = from; k < tokens.size(); ++k)
    bars += tokens[k].kind == TToken::Kind::Bar;
  expect.alternatives.reserve(bars + 1);
  expect.alternatives.emplace_back().reserve(ByteBound(tokens, from, tokens.size()));
  // Cleared by each token, not by each byte: a quoted text without bytes adds no item, yet counts
  // as an alternative, and if alone matches an empty reply.
  bool empty = true; // the current alternative has no item yet
  for (std::size_t k = from; k < tokens.size(); ++k) {
    const TToken& token = tokens[k];
    TPattern& items = expect.alternatives.back();
    switch (token.kind) {
    case TToken::Kind::Arrow:
      Fail("a second '->' on one line");
    case TToken::Kind::Bar:
      if (empty)
        Fail("an empty alternative around '|'");
      expect.alternatives.emplace_back().reserve(ByteBound(tokens, k + 1, tokens.size()));
      empty = true;
      continue;
    case TToken::Kind::Text:
      expect.textual = true;
      for (const char c : token.bytes)
        items.push_back({TPatternItem::Kind::Byte, static_cast<uint8_t>(c), 0xFF});
      break;
    case TToken::Kind::Word:
      // A leading error was dealt with above, so one found here is mixed with other items, as in
      // 90 00 | error.
      if (IsAnyRun(token))
        items.push_back({TPatternItem::Kind::AnyRun, 0, 0});
      else if (token.word == "error")
        Fail("error stands alone after '->'");
      else
        ReadHex(token.word, true, [&items](uint8_t value, uint8_t mask) {
          items.push_back({TPatternItem::Kind::Byte, value, mask});
        });
      break;
    }
    empty = false;
  }
  // Catches a bar that ends the line; the check in the loop runs only when another bar follows.
  if (empty)
    Fail("an empty alternative around '|'");
}

void ParseCommand(const std::vector<TToken>& tokens, std::string_view line, TStep& step) {
  step.kind = TStep::Kind::Command;
  const TToken& first = tokens[0];
  if (first.kind == TToken::Kind::Arrow || first.kind == TToken::Kind::Bar)
    Fail("a line starts with the command");
  // Quoted bytes are taken as they are; a plain word goes from UTF-8 to Latin-1 first, so the
  // limit below counts characters, not UTF-8 bytes.
  step.command = first.kind == TToken::Kind::Text ? first.bytes : Latin1(first.word);
  if (step.command.size() > ShortTextMax)
    Fail("the command is longer than 255 characters");
  std::vector<uint8_t>& request = step.request;
  // The cap keeps a line far over the limit from reserving for all of it; the check in the loop
  // stops at the token that passes the limit.
  request.reserve(std::min(ByteBound(tokens, 1, tokens.size()), ScriptMaxRequest + 1));
  std::size_t k = 1;
  for (; k < tokens.size() && tokens[k].kind != TToken::Kind::Arrow; ++k) {
    const TToken& token = tokens[k];
    if (token.kind == TToken::Kind::Bar)
      Fail("'|' separates expected replies; the request comes before '->'");
    if (token.kind == TToken::Kind::Text)
      request.insert(request.end(), token.bytes.begin(), token.bytes.end());
    else if (IsAnyRun(token))
      Fail("'" + std::string(token.word) + "' stands for any bytes only in an expected reply");
    else
      ReadHex(token.word, false, [&request](uint8_t value, uint8_t) { request.push_back(value); });
    if (request.size() > ScriptMaxRequest)
      Fail("the request is longer than the " + std::to_string(ScriptMaxRequest) +
           " bytes a command takes");
  }
  // k is now the arrow or the end of the tokens, so source holds the command and request only.
  // Without an arrow the expectation keeps its default kind, Success.
  step.source = Words(tokens, 0, k, line);
  if (k < tokens.size())
    ParseExpectation(tokens, k + 1, line, step.expect);
}

// Whether EscapeUserText could change text: control characters but tab,
// bytes of 0x80 and above.
bool MayShowOtherwise(std::string_view text) {
  // A cheap test that spares plain ASCII lines the call of EscapeUserText. It may say true for
  // text that stays the same, so ParseStepLine compares afterwards.
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if ((byte < 0x20 && byte != '\t') || byte >= 0x7F)
      return true;
  }
  return false;
}

// Steps reserved at the top level ahead of parsing: one per line, up to this.
constexpr std::size_t MaxReservedSteps = 100000;

// A script is text: a control byte other than tab (a CR only as part of the
// line end, which is cut off before) is refused, wherever it stands, so that
// no byte reaches the server or a report that the user cannot see.
void RequireText(std::string_view line) {
  // Runs on the raw line before Tokenize, so comments and quoted text are held to it as well.
  // Bytes of 0x80 and above pass. The column counts bytes from 1.
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<uint8_t>(line[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      const std::string hex = IntToHexStr(byte, 2);
      Fail("byte \\x" + hex + " in column " + std::to_string(i + 1) +
           " is not text (in a request: " + hex + " or \"\\x" + hex + "\")");
    }
  }
}

const char* const Keywords = "wait, sleep, timeout, repeat, end";

// A word that starts a line and is no keyword is a command, and a command
// has its fields separated by ',' (Card,Apdu,): a word without one is a
// keyword misspelled, not something to send. A quoted command is taken as
// it is.
void RequireCommandWord(const TToken& first) {
  // slep 500ms is refused here instead of being sent. An arrow or bar passes this test and is
  // refused by ParseCommand.
  if (first.kind == TToken::Kind::Word && first.word.find(',') == std::string_view::npos)
    Fail("unknown keyword '" + std::string(first.word) + "' (keywords: " + Keywords +
         "; a command has a ',', as in Card,Apdu,)");
}

} // namespace

// milliseconds is written before the check for 0, so it can change even when the result is false:
// 0.4ms sets it to 0 and fails.
bool ParseTime(std::string_view word, int64_t& milliseconds, std::string& error) {
  try {
    milliseconds = ParseDuration(word);
  } catch (const TSyntaxError& e) {
    error = e.what();
    return false;
  }
  if (milliseconds <= 0) {
    error = "'" + std::string(word) + "' is no time above 0";
    return false;
  }
  return true;
}

namespace {

// "repeat COUNT": a block opens, whose steps go into it until its end.
void OpenRepeat(const std::vector<TToken>& tokens, std::string_view line, int number,
                std::vector<TStep>& open) {
  RequireWords(tokens, "repeat");
  int64_t count = 0;
  if (tokens.size() != 2 || !ParseWhole(tokens[1].word, count) || count < 0 ||
      count > ScriptMaxRepeat)
    Fail("write repeat COUNT (0 to " + std::to_string(ScriptMaxRepeat) +
         "), the block below it closed by end");
  if (static_cast<int>(open.size()) >= ScriptMaxNesting)
    Fail("repeat blocks nested deeper than " + std::to_string(ScriptMaxNesting));
  TStep& block = open.emplace_back();
  block.kind = TStep::Kind::Repeat;
  block.count = static_cast<uint32_t>(count);
  block.line = number;
  block.source = Words(tokens, 0, tokens.size(), line);
}

// "end": the innermost block closes into the steps around it.
void CloseRepeat(const std::vector<TToken>& tokens, std::vector<TStep>& open,
                 std::vector<TStep>& script) {
  if (tokens.size() != 1)
    Fail("end stands alone on its line");
  if (open.empty())
    Fail("end without repeat");
  // Move out before pop_back destroys the element, and pop before choosing the target: open.back()
  // is then the parent, not the block itself.
  TStep block = std::move(open.back());
  open.pop_back();
  (open.empty() ? script : open.back().body).push_back(std::move(block));
}

// Any other line: a wait, a pause, a time limit or a command.
void ParseStepLine(const std::vector<TToken>& tokens, std::string_view line, TStep& step) {
  const bool keyword = tokens[0].kind == TToken::Kind::Word;
  const std::string_view head = tokens[0].word;
  if (keyword && head == "wait") {
    ParseWait(tokens, step);
  } else if (keyword && head == "sleep") {
    RequireWords(tokens, "sleep");
    if (tokens.size() != 2)
      Fail("write sleep TIME, as in: sleep 500ms");
    step.kind = TStep::Kind::Sleep;
    step.milliseconds = ParseDuration(tokens[1].word);
  } else if (keyword && head == "timeout") {
    RequireWords(tokens, "timeout");
    if (tokens.size() != 2)
      Fail("write timeout TIME (or timeout off), as in: timeout 5s");
    step.kind = TStep::Kind::Timeout;
    // 0 stands for no limit, so a written time that comes to 0, such as 0s or 0.4ms, is refused
    // below instead of switching the limit off.
    step.milliseconds = tokens[1].word == "off" ? 0 : ParseDuration(tokens[1].word);
    if (tokens[1].word != "off" && step.milliseconds <= 0)
      Fail("a timeout is longer than 0 (timeout off: none)");
  } else {
    RequireCommandWord(tokens[0]);
    ParseCommand(tokens, line, step);
  }
  // ParseCommand has already set source without the expectation; the other kinds take all their
  // tokens.
  if (step.source.empty())
    step.source = Words(tokens, 0, tokens.size(), line);
  if (MayShowOtherwise(step.source)) {
    std::string shown = EscapeUserText(step.source);
    if (shown != step.source)
      step.shownText = std::move(shown);
  }
}

} // namespace

bool ParseScript(std::string text, const std::string& name, TScript& script, std::string& error) {
  script.name = name;
  script.steps.clear();
  // Has to happen before any view is taken: from here on the views point into this string, which
  // stays put however script is copied or moved.
  script.text = std::make_shared<const std::string>(std::move(text));
  std::string_view rest = *script.text;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF")
    rest.remove_prefix(3); // a byte-order mark
  script.steps.reserve(std::min<std::size_t>(
      static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')) + 1, MaxReservedSteps));
  std::vector<TStep> open; // the repeat blocks not yet closed
  int number = 0;
  std::vector<TToken> tokens;
  try {
    std::size_t start = 0;
    while (start < rest.size()) {
      std::size_t end = rest.find('\n', start);
      if (end == std::string_view::npos)
        end = rest.size();
      std::string_view line = rest.substr(start, end - start);
      start = end + 1;
      // Blank and comment lines count too, and the number is set before a check can fail.
      ++number;
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      RequireText(line);
      Tokenize(line, tokens);
      if (tokens.empty())
        continue;
      const bool keyword = tokens[0].kind == TToken::Kind::Word;
      if (keyword && tokens[0].word == "repeat") {
        OpenRepeat(tokens, line, number, open);
      } else if (keyword && tokens[0].word == "end") {
        CloseRepeat(tokens, open, script.steps);
      } else {
        // The reference holds while the line is parsed, because ParseStepLine adds nothing to the
        // vector the step is in.
        TStep& step = (open.empty() ? script.steps : open.back().body).emplace_back();
        step.line = number;
        ParseStepLine(tokens, line, step);
      }
    }
    if (!open.empty()) {
      number = open.back().line;
      Fail("repeat without end");
    }
  } catch (const TSyntaxError& e) {
    error = name + ":" + std::to_string(number) + ": " + e.what();
    script.steps.clear();
    return false;
  }
  return true;
}
