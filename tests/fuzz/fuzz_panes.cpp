// The data panes' conversions on any text. Text shown as hex lines and
// switched back gives the same text up to its first zero byte (cut where the
// buffer ends), and reading any hex text never stores past the buffer.
//
// Input: one mode byte, then the text. Mode bit 0: the text is UTF-8 (so
// characters beyond Latin-1 occur) rather than Latin-1. Bit 1: a small
// buffer, sized from the next byte, so that the cut at the buffer's end is
// reached; otherwise the output pane's buffer.
#include "app/PaneText.h"
#include "textconv/MyStr.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t OutputPaneBuffer = 32769;
constexpr int32_t LineRoom = 128; // bytes HexToBytes may store from its offset
constexpr uint8_t Guard = 0xA5;

// What the text view must show after the round trip, worked out character
// by character: characters beyond Latin-1 read as '?', the text ends at its
// first NUL, and at most room bytes are kept, a line break (LF, U+2028 or
// U+2029) counting two and coming back as LF. A break cut after its CR
// still ends the line.
QString Expected(const QString& text, int32_t room) {
  QString shown;
  int32_t used = 0;
  for (const QChar c : text) {
    if (c.unicode() == 0)
      break;
    const bool lineBreak =
        c == QLatin1Char('\n') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    const int32_t size = lineBreak ? 2 : 1;
    if (used + size > room) {
      if (size == 2 && used + 1 == room)
        shown += QLatin1Char('\n');
      break;
    }
    used += size;
    if (lineBreak)
      shown += QLatin1Char('\n');
    else
      shown += c.unicode() < 256 ? c : QLatin1Char('?');
  }
  return shown;
}

void RoundTrip(const QString& text, int32_t bufferSize) {
  const std::string bytes = PaneTextToBytes(text);
  const QString hex = BytesToHexLines(reinterpret_cast<const uint8_t*>(bytes.data()),
                                      static_cast<int32_t>(bytes.size()));
  const QString back =
      HexToPaneText(bufferSize, [&](THexReader& reader) { ReadHexLines(hex, reader); });
  if (back != Expected(text, bufferSize - 1))
    std::abort();
}

// Any text read as hex lines into a buffer of limit bytes stores nothing
// beyond the room of the last line.
void Bounds(const QString& text, int32_t limit) {
  std::vector<uint8_t> buffer(static_cast<std::size_t>(limit + LineRoom + 16), Guard);
  THexReader reader(buffer.data(), 0, limit);
  ReadHexLines(text, reader);
  const int32_t end = reader.Offset();
  if (end < 0 || end > limit - 1 + LineRoom)
    std::abort();
  for (std::size_t i = static_cast<std::size_t>(end); i < buffer.size(); ++i)
    if (buffer[i] != Guard)
      std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  const uint8_t mode = data[0];
  const int32_t small = 1 + data[1];
  data += 2;
  size -= 2;
  const auto* chars = reinterpret_cast<const char*>(data);
  const auto length = static_cast<qsizetype>(size);
  QString text =
      (mode & 1) != 0 ? QString::fromUtf8(chars, length) : QString::fromLatin1(chars, length);
  // A pane takes CR LF, a lone CR and a paragraph separator as a line
  // break and holds none of them.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));

  RoundTrip(text, (mode & 2) != 0 ? small : OutputPaneBuffer);
  Bounds(text, small);
  return 0;
}
