// Reply bytes as the lines a person reads, without a text control: the hex
// line format of the data panes, the pane's text view, and the 8-bit
// (Latin-1) character set in and out of UTF-8.
#pragma once

#include <cstdint>
#include <string>

// The bytes in the hex line format, one line per 8 bytes as BytesToHex
// gives it (each byte two digits and a blank), lines joined by '\n'; empty
// for a length of 0 or less.
std::string HexLines(const uint8_t* bytes, int32_t length);
// The bytes read as text as the output pane reads them: up to the first zero
// byte or length, whichever comes first; CR LF, a lone CR and a lone LF each
// end a line, given as '\n'.
std::string TextLines(const uint8_t* bytes, int32_t length);
// Each byte as the Latin-1 character it stands for, in UTF-8.
std::string Latin1ToUtf8(const std::string& bytes);
// UTF-8 text as Latin-1 bytes: a character beyond Latin-1 becomes '?' (two
// for one outside the basic plane, as a pane counts it); a byte that is not
// part of a valid UTF-8 sequence is taken as the Latin-1 byte it is.
std::string Utf8ToLatin1(const std::string& text);
// Hex text of any length as the input pane reads a line: any character but
// a hex digit separates bytes, a run of digits is cut into pairs from its
// left, a digit left over is a byte of its own. Unlike HexToBytes there is
// no limit of 255 characters.
std::string HexTextToBytes(const std::string& text);
