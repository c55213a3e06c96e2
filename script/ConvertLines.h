// The small pieces of text that dulmo convert's readers and writers share.
#pragma once

#include "recording/Recording.h"
#include "textconv/TextLines.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace convert {

inline bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

inline std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

inline char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

inline bool StartsWithWord(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && SameWord(text.substr(0, word.size()), word);
}

// Where word stands in text, in any letter case; npos where it does not.
inline std::size_t FindWord(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (SameWord(text.substr(i, word.size()), word))
      return i;
  return std::string_view::npos;
}

// The text without a UTF-8 byte-order mark at its start.
inline std::string_view WithoutBom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix(3);
  return text;
}

// A line as an error message shows it: printable ASCII, cut.
inline std::string Shown(std::string_view line) {
  constexpr std::size_t Max = 60;
  std::string out;
  for (std::size_t i = 0; i < line.size() && i < Max; ++i) {
    const auto byte = static_cast<uint8_t>(line[i]);
    out += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
  }
  if (line.size() > Max)
    out += "...";
  return out;
}

inline std::string Where(const std::string& name, int line) {
  return name + ":" + std::to_string(line) + ": ";
}

// The lines of text, each without its line end, numbered from 1, until
// each returns false.
template <class F> void EachNumberedLine(std::string_view text, F&& each) {
  int number = 0;
  ::EachLine(text, [&](std::string_view line) { return each(line, ++number); });
}

// A comment line: printable ASCII kept, the rest as '?'.
inline void AppendComment(std::string& out, std::string_view prefix, std::string_view text) {
  out += prefix;
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    out += byte >= 0x20 && byte < 0x7F ? c : '?';
  }
  out += '\n';
}

inline std::string HexNoBlanks(const recording::Bytes& bytes) {
  std::string out = recording::Hex(bytes);
  out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
  return out;
}

} // namespace convert
