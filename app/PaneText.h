// Conversions between the bytes of a data pane and the text that the pane
// shows. Characters are bytes of the 8-bit (Latin-1) character set; a line
// break stands for the two bytes CR LF.
#pragma once

#include <QString>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// A line break as the user sees it: '\n', and the line and paragraph
// separators (U+2028, which the editor inserts for Shift+Enter, and U+2029).
inline bool IsLineBreak(QChar c) {
  return c == QLatin1Char('\n') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}
// The pane text as bytes: each character one byte (characters beyond
// Latin-1 become '?'), each line break CR LF.
std::string PaneTextToBytes(const QString& text);
// Number of bytes that PaneTextToBytes would give for a text with
// characterCount characters (block separators included) in blockCount
// lines, lineSeparators of them line separators inside a line.
int32_t PaneTextLength(int characterCount, int blockCount, int lineSeparators);
// The bytes read as pane text, up to the first zero byte or length,
// whichever comes first; CR LF, a lone CR and a lone LF each end a line.
QString BytesToPaneText(const uint8_t* bytes, int32_t length);
// The bytes in hex lines of 8 bytes, joined by line breaks; empty for a
// length of 0 or less.
QString BytesToHexLines(const uint8_t* bytes, int32_t length);
// A line of pane text as a short text for HexToBytes: its first 255
// characters, each one byte.
std::string PaneLine(const QString& text, int start, int length);
// The same into line, reusing its storage.
void PaneLineInto(const QString& text, qsizetype start, qsizetype length, std::string& line);

// Reads hex lines into a byte buffer: each line cut to its first 255
// characters and converted with HexToBytes where the previous one stopped.
class THexReader {
public:
  // dest holds limit bytes and the 128 that the line crossing the limit may
  // store behind it.
  THexReader(uint8_t* dest, int32_t offset, int32_t limit)
      : FDest(dest), FOffset(offset), FLimit(limit) {}
  // Reads characters start .. start + length - 1 of text as one line.
  // False once the limit is reached: no further line is wanted.
  bool Read(const QString& text, qsizetype start, qsizetype length);
  int32_t Offset() const { return FOffset; }
  bool Full() const { return FOffset >= FLimit; }

private:
  std::string FLine;
  uint8_t* FDest;
  int32_t FOffset;
  int32_t FLimit;
};

// Calls visit(start, length) for each line of text, the stretches between
// '\n', until visit returns false.
template <class F> void ForEachTextLine(const QString& text, F visit);
// Feeds each line of text to reader until it is full.
void ReadHexLines(const QString& text, THexReader& reader);
// The text of a pane in hex view after the switch to text: readLines feeds
// the pane's lines to a reader over a zero-filled buffer of bufferSize
// bytes, and the text is the bytes up to the first zero, at most
// bufferSize - 1 of them.
template <class F> QString HexToPaneText(int32_t bufferSize, F readLines);

template <class F> QString HexToPaneText(int32_t bufferSize, F readLines) {
  // Room behind the buffer for the last line that crosses its end.
  constexpr int32_t LineRoom = 128;
  std::vector<uint8_t> buffer(static_cast<std::size_t>(bufferSize) + LineRoom, 0);
  const int32_t room = bufferSize - 1; // the text ends at a zero within the buffer
  THexReader reader(buffer.data(), 0, room);
  if (!reader.Full())
    readLines(reader);
  return BytesToPaneText(buffer.data(), std::min(room, reader.Offset()));
}

template <class F> void ForEachTextLine(const QString& text, F visit) {
  qsizetype start = 0;
  for (;;) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0)
      end = text.size();
    if (!visit(start, end - start) || end == text.size())
      return;
    start = end + 1;
  }
}
