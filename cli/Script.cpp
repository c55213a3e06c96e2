#include "cli/Script.h"

#include "cli/Show.h"
#include "textconv/MyStr.h"
#include "textconv/TextLines.h"

#include <charconv>
#include <stdexcept>

namespace {

// A syntax error of the line being parsed.
struct TSyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Messages carry no position: ParseScript puts the script's name and line number in front,
// ParseTime passes them on as they are.
[[noreturn]] void Fail(const std::string& message) {
  throw TSyntaxError(message);
}

struct TToken {
  enum class Kind { Word, Text, Arrow, Bar };
  Kind kind = Kind::Word;
  std::string text; // a word as written; a text's bytes
  std::size_t begin = 0;
  std::size_t end = 0; // columns in the line
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Reads a quoted text from line[i] (the opening quote); returns its bytes
// and leaves i behind the closing quote.
std::string ReadText(std::string_view line, std::size_t& i) {
  std::string bytes;
  std::string literal; // UTF-8 as written, converted to Latin-1 in runs
  const auto flush = [&] {
    bytes += Utf8ToLatin1(literal);
    literal.clear();
  };
  for (++i; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      ++i;
      flush();
      return bytes;
    }
    if (c != '\\') {
      literal += c;
      continue;
    }
    flush();
    if (++i == line.size())
      break;
    switch (line[i]) {
    case '\\':
    case '"':
      bytes += line[i];
      break;
    case 'r':
      bytes += '\r';
      break;
    case 'n':
      bytes += '\n';
      break;
    case 't':
      bytes += '\t';
      break;
    case '0':
      bytes += '\0';
      break;
    case 'x': {
      const uint8_t high = i + 1 < line.size() ? HexDigitValue(line[i + 1]) : 255;
      const uint8_t low = i + 2 < line.size() ? HexDigitValue(line[i + 2]) : 255;
      if (high > 15 || low > 15)
        Fail("\\x needs two hex digits");
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
      break;
    }
    default:
      Fail(std::string("unknown escape \\") + line[i] +
           " (known: \\\\ \\\" \\r \\n \\t \\0 \\xHH)");
    }
  }
  Fail("text not closed: a '\"' is missing");
}

// The tokens of line into tokens, which is reused from line to line.
void Tokenize(std::string_view line, std::vector<TToken>& tokens) {
  tokens.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == '#')
      break; // the rest of the line is a comment
    TToken token;
    token.begin = i;
    if (line[i] == '"') {
      token.kind = TToken::Kind::Text;
      token.text = ReadText(line, i);
    } else if (line.substr(i, 2) == "->") {
      token.kind = TToken::Kind::Arrow;
      i += 2;
    } else if (line[i] == '|') {
      token.kind = TToken::Kind::Bar;
      ++i;
    } else {
      while (i < line.size() && !IsBlank(line[i]) && line[i] != '"' && line[i] != '|' &&
             line.substr(i, 2) != "->")
        ++i;
      token.text = std::string(line.substr(token.begin, i - token.begin));
    }
    token.end = i;
    tokens.push_back(std::move(token));
  }
}

// Hex bytes of a word: pairs of digits, run together or not ("00A4"); in an
// expected reply also XX for any byte.
void AppendHex(const std::string& word, bool wildcards, TPattern& items) {
  if (word.size() % 2 != 0)
    Fail("'" + word + "' is no hex: bytes are pairs of hex digits");
  for (std::size_t k = 0; k < word.size(); k += 2) {
    const uint8_t high = HexDigitValue(word[k]);
    const uint8_t low = HexDigitValue(word[k + 1]);
    if (high < 16 && low < 16) {
      items.push_back({TPatternItem::Kind::Byte, static_cast<uint8_t>(high * 16 + low)});
    } else if ((word[k] == 'X' || word[k] == 'x') && (word[k + 1] == 'X' || word[k + 1] == 'x')) {
      if (!wildcards)
        Fail("'" + word + "': XX stands for any byte only in an expected reply");
      items.push_back({TPatternItem::Kind::AnyByte, 0});
    } else {
      Fail("'" + word.substr(k, 2) + "' in '" + word + "' is no hex byte");
    }
  }
}

void AppendText(const std::string& bytes, TPattern& items) {
  for (const char c : bytes)
    items.push_back({TPatternItem::Kind::Byte, static_cast<uint8_t>(c)});
}

bool ParseInt(const std::string& text, int64_t& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  return !text.empty() && ec == std::errc() && end == last;
}

// "30s", "500ms", "1.5s", "2m".
int64_t ParseDuration(const std::string& word) {
  std::size_t unitAt = 0;
  while (unitAt < word.size() &&
         ((word[unitAt] >= '0' && word[unitAt] <= '9') || word[unitAt] == '.'))
    ++unitAt;
  const std::string number = word.substr(0, unitAt);
  const std::string unit = word.substr(unitAt);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size())
    Fail("'" + word + "' is no time: write it as 30s, 1.5s, 500ms or 2m");
  double factor = 0;
  if (unit == "ms")
    factor = 1;
  else if (unit == "s")
    factor = 1000;
  else if (unit == "m")
    factor = 60000;
  else
    Fail("'" + word + "' has no unit: write 30s, 500ms or 2m");
  const double ms = value * factor;
  if (ms > static_cast<double>(ScriptMaxMilliseconds))
    Fail("'" + word + "' is longer than a day");
  return static_cast<int64_t>(ms + 0.5);
}

std::string Words(const std::vector<TToken>& tokens, std::size_t from, std::size_t to,
                  std::string_view line) {
  if (from >= to)
    return {};
  return std::string(line.substr(tokens[from].begin, tokens[to - 1].end - tokens[from].begin));
}

// After this check the word of every token may be used without looking at its kind.
void RequireWords(const std::vector<TToken>& tokens, const char* keyword) {
  for (const TToken& token : tokens)
    if (token.kind != TToken::Kind::Word)
      Fail(std::string(keyword) + " takes words only, no quotes, '->' or '|'");
}

TStep ParseWait(const std::vector<TToken>& tokens) {
  RequireWords(tokens, "wait");
  if (tokens.size() < 3 || tokens.size() > 4)
    Fail("write wait EVENT [DEVICE] TIME, as in: wait CardActive 1 30s");
  TStep step;
  step.kind = TStep::Kind::Wait;
  std::string error;
  std::string filter = tokens[1].text;
  if (tokens.size() == 4)
    filter += "," + tokens[2].text;
  if (!ParseEventFilter(filter, step.event, error))
    Fail(error);
  step.milliseconds = ParseDuration(tokens.back().text);
  return step;
}

TExpectation ParseExpectation(const std::vector<TToken>& tokens, std::size_t from,
                              std::string_view line) {
  TExpectation expect;
  expect.source = Words(tokens, from, tokens.size(), line);
  if (from == tokens.size())
    Fail("nothing after '->': write the reply expected, '*' for any, or error");
  if (tokens[from].kind == TToken::Kind::Word && tokens[from].text == "error") {
    expect.kind = TExpectation::Kind::Error;
    if (tokens.size() - from > 2)
      Fail("write -> error, or -> error CODE");
    if (tokens.size() - from == 2) {
      int64_t code = 0;
      if (tokens[from + 1].kind != TToken::Kind::Word || !ParseInt(tokens[from + 1].text, code) ||
          code < 1 || code > INT32_MAX)
        Fail("an error code is a number from 1 to 2147483647");
      expect.hasCode = true;
      expect.code = static_cast<int32_t>(code);
    }
    return expect;
  }
  expect.kind = TExpectation::Kind::Reply;
  expect.alternatives.emplace_back();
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
      expect.alternatives.emplace_back();
      empty = true;
      continue;
    case TToken::Kind::Text:
      expect.textual = true;
      AppendText(token.text, items);
      break;
    case TToken::Kind::Word:
      if (token.text == "*" || token.text == "..")
        items.push_back({TPatternItem::Kind::AnyRun, 0});
      else if (token.text == "error")
        Fail("error stands alone after '->'");
      else
        AppendHex(token.text, true, items);
      break;
    }
    empty = false;
  }
  if (empty)
    Fail("an empty alternative around '|'");
  return expect;
}

TStep ParseCommand(const std::vector<TToken>& tokens, std::string_view line) {
  TStep step;
  step.kind = TStep::Kind::Command;
  const TToken& first = tokens[0];
  if (first.kind == TToken::Kind::Arrow || first.kind == TToken::Kind::Bar)
    Fail("a line starts with the command");
  step.command = first.kind == TToken::Kind::Text ? first.text : Utf8ToLatin1(first.text);
  if (step.command.size() > ShortTextMax)
    Fail("the command is longer than 255 characters");
  std::size_t k = 1;
  TPattern request;
  for (; k < tokens.size() && tokens[k].kind != TToken::Kind::Arrow; ++k) {
    if (tokens[k].kind == TToken::Kind::Bar)
      Fail("'|' separates expected replies; the request comes before '->'");
    if (tokens[k].kind == TToken::Kind::Text)
      AppendText(tokens[k].text, request);
    else if (tokens[k].text == "*" || tokens[k].text == "..")
      Fail("'" + tokens[k].text + "' stands for any bytes only in an expected reply");
    else
      AppendHex(tokens[k].text, false, request);
    if (request.size() > ScriptMaxRequest)
      Fail("the request is longer than the " + std::to_string(ScriptMaxRequest) +
           " bytes a command takes");
  }
  step.source = Words(tokens, 0, k, line);
  for (const TPatternItem& item : request)
    step.request.push_back(item.value);
  if (k < tokens.size())
    step.expect = ParseExpectation(tokens, k + 1, line);
  return step;
}

struct TOpenBlock {
  TStep step;
};

} // namespace

bool ParseScript(std::string_view text, const std::string& name, TScript& script,
                 std::string& error) {
  script.name = name;
  script.steps.clear();
  std::vector<TOpenBlock> open;
  const auto current = [&]() -> std::vector<TStep>& {
    return open.empty() ? script.steps : open.back().step.body;
  };
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix(3); // a byte-order mark
  int number = 0;
  std::vector<TToken> tokens;
  try {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos)
        end = text.size();
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      ++number;
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      Tokenize(line, tokens);
      if (tokens.empty())
        continue;
      const bool keyword = tokens[0].kind == TToken::Kind::Word;
      const std::string& head = tokens[0].text;
      TStep step;
      if (keyword && head == "wait") {
        step = ParseWait(tokens);
      } else if (keyword && head == "sleep") {
        RequireWords(tokens, "sleep");
        if (tokens.size() != 2)
          Fail("write sleep TIME, as in: sleep 500ms");
        step.kind = TStep::Kind::Sleep;
        step.milliseconds = ParseDuration(tokens[1].text);
      } else if (keyword && head == "repeat") {
        RequireWords(tokens, "repeat");
        int64_t count = 0;
        if (tokens.size() != 2 || !ParseInt(tokens[1].text, count) || count < 0 ||
            count > UINT32_MAX)
          Fail("write repeat COUNT (0 to 4294967295), the block below it closed by end");
        if (static_cast<int>(open.size()) >= ScriptMaxNesting)
          Fail("repeat blocks nested deeper than " + std::to_string(ScriptMaxNesting));
        step.kind = TStep::Kind::Repeat;
        step.count = static_cast<uint32_t>(count);
        step.line = number;
        step.source = Words(tokens, 0, tokens.size(), line);
        open.push_back({std::move(step)});
        continue;
      } else if (keyword && head == "end") {
        if (tokens.size() != 1)
          Fail("end stands alone on its line");
        if (open.empty())
          Fail("end without repeat");
        TStep block = std::move(open.back().step);
        open.pop_back();
        current().push_back(std::move(block));
        continue;
      } else {
        step = ParseCommand(tokens, line);
      }
      step.line = number;
      if (step.source.empty())
        step.source = Words(tokens, 0, tokens.size(), line);
      step.shown = ShowUserText(step.source);
      current().push_back(std::move(step));
    }
    if (!open.empty()) {
      number = open.back().step.line;
      Fail("repeat without end");
    }
  } catch (const TSyntaxError& e) {
    error = name + ":" + std::to_string(number) + ": " + e.what();
    script.steps.clear();
    return false;
  }
  return true;
}
