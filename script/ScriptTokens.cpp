#include "script/ScriptTokens.h"

#include "recording/Recording.h"
#include "textconv/TextLines.h"

namespace scripttokens {

[[noreturn]] void Fail(const std::string& message) {
  throw TSyntaxError(message);
}

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsArrow(std::string_view line, std::size_t i) {
  return line[i] == '-' && i + 1 < line.size() && line[i + 1] == '>';
}

// Reads a quoted text from line[i] (the opening quote) into bytes and
// leaves i behind the closing quote.
void ReadText(std::string_view line, std::size_t& i, std::string& bytes) {
  std::size_t literal = i + 1; // the run of UTF-8 as written, up to i
  const auto flush = [&] { bytes += Utf8ToLatin1(std::string(line.substr(literal, i - literal))); };
  for (++i; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      flush();
      ++i;
      return;
    }
    if (c != '\\')
      continue;
    flush();
    if (++i == line.size())
      break;
    const char letter = line[i];
    switch (
        recording::UnescapeOne(line, i, {.quote = true, .latin1 = false, .zero = true}, bytes)) {
    case recording::UnescapeFault::Kind::None:
      break;
    case recording::UnescapeFault::Kind::ShortHex:
      Fail("\\x needs two hex digits");
    default:
      Fail(std::string("unknown escape \\") + letter + " (known: \\\\ \\\" \\r \\n \\t \\0 \\xHH)");
    }
    literal = i + 1;
  }
  Fail("text not closed: a '\"' is missing");
}

} // namespace

// The tokens of line into tokens, which is reused from line to line.
void Tokenize(std::string_view line, std::vector<TToken>& tokens) {
  tokens.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == '#')
      break; // the rest of the line is a comment
    TToken& token = tokens.emplace_back();
    token.begin = i;
    if (line[i] == '"') {
      token.kind = TToken::Kind::Text;
      ReadText(line, i, token.bytes);
    } else if (IsArrow(line, i)) {
      token.kind = TToken::Kind::Arrow;
      i += 2;
    } else if (line[i] == '|') {
      token.kind = TToken::Kind::Bar;
      ++i;
    } else {
      while (i < n && !IsBlank(line[i]) && line[i] != '"' && line[i] != '|' && !IsArrow(line, i))
        ++i;
      token.word = line.substr(token.begin, i - token.begin);
    }
    token.end = i;
  }
}

} // namespace scripttokens
