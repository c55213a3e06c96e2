#include "app/PaneText.h"

#include "textconv/MyStr.h"

#include <algorithm>
#include <cstring>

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

int32_t PaneTextLength(int characterCount, int blockCount, int lineSeparators) {
  // Every block but the last ends in a separator that counts as two bytes;
  // characterCount holds one separator per block. A line separator inside a
  // block counts once in characterCount and stands for two bytes too.
  return std::max(0, characterCount + blockCount - 2) + lineSeparators;
}

QString BytesToPaneText(const uint8_t* bytes, int32_t length) {
  if (length <= 0)
    return {};
  const void* zero = std::memchr(bytes, 0, static_cast<std::size_t>(length));
  const int32_t end =
      zero != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - bytes) : length;
  QString text(end, Qt::Uninitialized);
  QChar* out = text.data();
  for (int32_t i = 0; i < end; ++i) {
    const uint8_t b = bytes[i];
    if (b == '\r') {
      *out++ = QLatin1Char('\n');
      if (i + 1 < end && bytes[i + 1] == '\n')
        ++i;
    } else {
      *out++ = QChar(static_cast<char16_t>(b));
    }
  }
  text.truncate(out - text.constData());
  return text;
}

QString BytesToHexLines(const uint8_t* bytes, int32_t length) {
  if (length <= 0)
    return {};
  // The same text as BytesToHex gives for each line of 8 bytes, written
  // straight into the result.
  static constexpr char Digits[] = "0123456789ABCDEF";
  const qsizetype lines = (length + HexBytesPerLine - 1) / HexBytesPerLine;
  QString text(static_cast<qsizetype>(length) * 3 + lines - 1, Qt::Uninitialized);
  QChar* out = text.data();
  for (int32_t i = 0; i < length; ++i) {
    if (i > 0 && i % HexBytesPerLine == 0)
      *out++ = QLatin1Char('\n');
    *out++ = QLatin1Char(Digits[bytes[i] >> 4]);
    *out++ = QLatin1Char(Digits[bytes[i] & 0x0F]);
    *out++ = QLatin1Char(' ');
  }
  return text;
}

std::string PaneLine(const QString& text, int start, int length) {
  std::string line;
  PaneLineInto(text, start, length, line);
  return line;
}

void PaneLineInto(const QString& text, qsizetype start, qsizetype length, std::string& line) {
  const qsizetype n = std::clamp<qsizetype>(length, 0, static_cast<qsizetype>(ShortTextMax));
  line.resize(static_cast<std::size_t>(n));
  const QChar* source = text.constData() + start;
  char* dest = line.data();
  for (qsizetype i = 0; i < n; ++i)
    dest[i] = ToByte(source[i]);
}

bool THexReader::Read(const QString& text, qsizetype start, qsizetype length) {
  PaneLineInto(text, start, length, FLine);
  FOffset += HexToBytes(FOffset, FLine, FDest);
  return FOffset < FLimit;
}

void ReadHexLines(const QString& text, THexReader& reader) {
  ForEachTextLine(
      text, [&](qsizetype start, qsizetype length) { return reader.Read(text, start, length); });
}
