// The words of a script's line (script/Script.cpp): words as written,
// quoted texts with their escapes undone, "->" and "|"; and the syntax
// error that stops the parsing of a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace scripttokens {

// A syntax error of the line being parsed.
struct TSyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& message);

struct TToken {
  enum class Kind : uint8_t { Word, Text, Arrow, Bar };
  Kind kind = Kind::Word;
  std::string_view word; // a word as written, a view into the line
  std::string bytes;     // a text's bytes
  std::size_t begin = 0;
  std::size_t end = 0; // columns in the line
};

// The tokens of line into tokens, which is reused from line to line; a
// text that is not closed or holds a bad escape fails the line.
void Tokenize(std::string_view line, std::vector<TToken>& tokens);

} // namespace scripttokens
