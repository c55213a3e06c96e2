// Reply bytes as the lines a person reads, without a text control: the hex
// line format of the data panes, the pane's text view, and the 8-bit
// (Latin-1) character set in and out of UTF-8.
#pragma once

#include "textconv/MyStr.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The bytes in the hex line format, one line per 8 bytes as BytesToHex
// gives it (each byte two digits and a blank), lines joined by '\n'; empty
// for a length of 0 or less.
std::string HexLines(const uint8_t* bytes, int32_t length);
// The bytes read as text as the output pane reads them: up to the first zero
// byte or length, whichever comes first; CR LF, a lone CR and a lone LF each
// end a line, given as '\n'.
std::string TextLines(const uint8_t* bytes, int32_t length);
// The lines of a text reply, each without its line end ("\n" or "\r\n"),
// empty lines kept; a line end at the very end opens no further line.
std::vector<std::string_view> SplitLines(std::string_view text);
// The same lines handed to each(line) one at a time, until it returns
// false.
template <class F> void EachLine(std::string_view text, F&& each) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    start = end + 1;
    if (!each(line))
      return;
  }
}

// The two conversions above written into a caller's buffer of characters
// (char, or a text control's own character type constructible from
// char16_t), for a caller that keeps its text in a string of its own.

// Number of characters HexLines gives for length bytes.
std::size_t HexLinesSize(int32_t length);
// Writes the HexLines text of bytes into out, which has room for
// HexLinesSize(length) characters.
template <class Char> void WriteHexLines(const uint8_t* bytes, int32_t length, Char* out);
// Number of bytes that TextLines reads: up to the first zero byte or length,
// whichever comes first; 0 for a length of 0 or less.
int32_t TextLinesEnd(const uint8_t* bytes, int32_t length);
// Writes the TextLines text of the first end bytes (end as TextLinesEnd
// gives it) into out, which has room for end characters; returns the end of
// what it wrote.
template <class Char> Char* WriteTextLines(const uint8_t* bytes, int32_t end, Char* out);

template <class Char> void WriteHexLines(const uint8_t* bytes, int32_t length, Char* out) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  for (int32_t i = 0; i < length; ++i) {
    if (i > 0 && i % HexBytesPerLine == 0)
      *out++ = Char(u'\n');
    *out++ = Char(static_cast<char16_t>(Digits[bytes[i] >> 4]));
    *out++ = Char(static_cast<char16_t>(Digits[bytes[i] & 0x0F]));
    *out++ = Char(u' ');
  }
}

template <class Char> Char* WriteTextLines(const uint8_t* bytes, int32_t end, Char* out) {
  for (int32_t i = 0; i < end; ++i) {
    const uint8_t b = bytes[i];
    if (b == '\r') {
      *out++ = Char(u'\n');
      if (i + 1 < end && bytes[i + 1] == '\n')
        ++i;
    } else {
      *out++ = Char(static_cast<char16_t>(b));
    }
  }
  return out;
}
// Each byte as the Latin-1 character it stands for, in UTF-8.
std::string Latin1ToUtf8(const std::string& bytes);
// UTF-8 text as Latin-1 bytes: a character beyond Latin-1 becomes '?' (two
// for one outside the basic plane, as a pane counts it); a byte that is not
// part of a valid UTF-8 sequence is taken as the Latin-1 byte it is.
std::string Utf8ToLatin1(const std::string& text);
// Length of the valid UTF-8 sequence of two to four bytes that starts at
// text[i] (the shortest form of a code point up to U+10FFFF that is no
// surrogate), with that code point in code; 0 where none starts there.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i, uint32_t& code);
// Hex text of any length as the input pane reads a line: any character but
// a hex digit separates bytes, a run of digits is cut into pairs from its
// left, a digit left over is a byte of its own. Unlike HexToBytes there is
// no limit of 255 characters.
std::string HexTextToBytes(const std::string& text);
