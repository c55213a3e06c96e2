// Conversions between the bytes of a data pane and the text that the pane
// shows. Characters are bytes of the 8-bit (Latin-1) character set; a line
// break stands for the two bytes CR LF.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

// The pane text as bytes: each character one byte (characters beyond
// Latin-1 become '?'), each line break CR LF.
std::string PaneTextToBytes(const QString& text);
// Number of bytes that PaneTextToBytes would give for a text with
// characterCount characters (block separators included) in blockCount lines.
int32_t PaneTextLength(int characterCount, int blockCount);
// The bytes read as pane text, up to the first zero byte or length,
// whichever comes first; CR LF, a lone CR and a lone LF each end a line.
QString BytesToPaneText(const uint8_t* bytes, int32_t length);
// The bytes in hex lines of 8 bytes, joined by line breaks; empty for a
// length of 0 or less.
QString BytesToHexLines(const uint8_t* bytes, int32_t length);
// A line of pane text as a short text for HexToBytes: its first 255
// characters, each one byte.
std::string PaneLine(const QString& text, int start, int length);
