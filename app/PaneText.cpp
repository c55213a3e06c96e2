#include "app/PaneText.h"

#include "textconv/MyStr.h"

#include <algorithm>

namespace {

char ToByte(QChar c) {
  const char16_t u = c.unicode();
  return u < 256 ? static_cast<char>(static_cast<unsigned char>(u)) : '?';
}

} // namespace

std::string PaneTextToBytes(const QString& text) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.size()) + static_cast<std::size_t>(text.count('\n')));
  for (const QChar c : text) {
    if (IsLineBreak(c)) {
      bytes += '\r';
      bytes += '\n';
    } else {
      bytes += ToByte(c);
    }
  }
  return bytes;
}

// For "a\nb" characterCount is 4 and blockCount 2, which gives 4 bytes: a, CR, LF, b. An empty
// document has 1 and 1, which gives 0.
int32_t PaneTextLength(int characterCount, int blockCount, int lineSeparators) {
  // Every block but the last ends in a separator that counts as two bytes;
  // characterCount holds one separator per block. A line separator inside a
  // block counts once in characterCount and stands for two bytes too.
  return std::max(0, characterCount + blockCount - 2) + lineSeparators;
}

std::string PaneLine(const QString& text, int start, int length) {
  std::string line;
  PaneLineInto(text, start, length, line);
  return line;
}

void PaneLineInto(const QString& text, qsizetype start, qsizetype length, std::string& line) {
  // A negative length gives an empty line. start is not checked, so start + n must lie within
  // text.
  const qsizetype n = std::clamp<qsizetype>(length, 0, static_cast<qsizetype>(ShortTextMax));
  line.resize(static_cast<std::size_t>(n));
  const QChar* source = text.constData() + start;
  char* dest = line.data();
  for (qsizetype i = 0; i < n; ++i)
    dest[i] = ToByte(source[i]);
}
