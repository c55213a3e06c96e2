// Hex and decimal text conversions, and the hex line format of the data
// panes: 8 bytes to a line, each byte two upper-case digits and one blank.
// Texts are short texts: at most 255 characters of 8-bit bytes.
#pragma once

#include <cstdint>
#include <string>

constexpr std::size_t ShortTextMax = 255;
constexpr int HexBytesPerLine = 8;

// Cuts a text to a short text's 255 characters.
std::string ShortText(const std::string& text);

// 0 to 15 for a hex digit of either case, 255 for any other character.
uint8_t HexDigitValue(char c);
// Parses one line (read up to its 255th character) into bytes stored from
// destination[offset] on; returns how many (at most HexLineRoom). Anything
// but a hex digit separates bytes; a run of digits is cut into pairs from
// its left.
uint8_t HexToBytes(int32_t offset, const std::string& line, void* destination);
// The most bytes HexToBytes stores from the offset it is given: a buffer
// read line by line up to a limit keeps this much room behind it.
constexpr int32_t HexLineRoom = 128;
// source[offset] ... source[offset + count - 1] as "XX " groups, cut at 255
// characters; empty for a negative offset or a count of 0 or less.
std::string BytesToHex(int32_t offset, int32_t count, const void* source);
// Upper-case hex digits of value, padded with '0' to at least digits.
std::string IntToHexStr(uint32_t value, int32_t digits);
// Decimal text of value, padded with '0' in front to width characters.
std::string IntToDecStr(int32_t value, int32_t width);
