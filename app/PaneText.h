// The text of a data pane's edit as the pane's bytes: characters are bytes
// of the 8-bit (Latin-1) character set; a line break stands for the two
// bytes CR LF.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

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
// A line of pane text as a short text for HexToBytes: its first 255
// characters, each one byte.
std::string PaneLine(const QString& text, int start, int length);
// The same into line, reusing its storage.
void PaneLineInto(const QString& text, qsizetype start, qsizetype length, std::string& line);

// Calls visit(start, length) for each line of text, the stretches between
// '\n', until visit returns false.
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
