// What the readers of recordings and of captures share (the library's
// own: recording/Recording.h and recording/Capture.h are what others use):
// blanks, words as messages show them, hex digits, decimal times, and the
// walk through a text's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace recording {

inline bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// 0 to 15, or -1 for a character that is no hex digit.
int HexDigit(char c);

// A word as a message shows it: printable ASCII, the rest as \xHH, cut.
std::string Shown(std::string_view word);

// "12.345" in the unit into microseconds (places: the decimals it may
// have); at most 10^9 of the unit. None where the word is no such time.
std::optional<int64_t> Decimal(std::string_view word, int64_t usPerUnit, std::size_t places);

// Where a walk through the lines is.
struct LineWalk {
  int number = 0;       // the line being read, from 1
  bool cut = false;     // it has no line end
  bool content = false; // and is neither blank nor a comment (#)
  // The last line read has no line end and holds something.
  bool EndsCut() const { return cut && content && number > 1; }
};

// Hands each line of text (after a byte-order mark, without its CR LF or
// LF) to line(view, number) until it returns false; false then.
template <class F> bool ForEachLine(std::string_view text, LineWalk& walk, F&& line) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix(3);
  std::size_t start = 0;
  do {
    std::size_t end = text.find('\n', start);
    walk.cut = end == std::string_view::npos;
    if (walk.cut)
      end = text.size();
    std::string_view one = text.substr(start, end - start);
    start = end + 1;
    ++walk.number;
    if (!one.empty() && one.back() == '\r')
      one.remove_suffix(1);
    const std::size_t first = one.find_first_not_of(" \t");
    walk.content = first != std::string_view::npos && one[first] != '#';
    if (!line(one, walk.number))
      return false;
  } while (start < text.size());
  return true;
}

// The same for a parser: the first line to parser.First, each later one
// to parser.Line(line, number), which returns false to stop.
template <class Parser> bool ParseLines(std::string_view text, LineWalk& walk, Parser& parser) {
  return ForEachLine(text, walk, [&parser](std::string_view line, int number) {
    if (number > 1)
      return parser.Line(line, number);
    parser.First(line);
    return true;
  });
}

} // namespace recording
