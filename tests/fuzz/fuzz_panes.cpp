// The data panes' conversions on any text, through the pane model over a
// text pane that reads and writes its text as the Qt window's panes do. Text
// shown as hex lines and switched back gives the same text up to its first
// zero byte (cut where the buffer ends), and reading any hex text never
// stores past the buffer.
//
// Input: one mode byte, then the text. Mode bit 0: the text is UTF-8 (so
// characters beyond Latin-1 occur) rather than Latin-1. Bit 1: a small
// buffer, sized from the next byte, so that the cut at the buffer's end is
// reached; otherwise the output pane's buffer.
#include "app/PaneText.h"
#include "core/PaneModel.h"
#include "textconv/MyStr.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t Guard = 0xA5;

// A pane's text as a QString, with the Qt panes' conversions; it does not
// wrap.
class TTextPane : public TPaneView {
public:
  QString text;

  std::string Bytes() const override { return PaneTextToBytes(text); }
  void ShownLines(const std::function<bool(const std::string& line)>& visit) const override {
    std::string line;
    ForEachTextLine(text, [&](qsizetype start, qsizetype length) {
      PaneLineInto(text, start, length, line);
      return visit(line);
    });
  }
  void SetText(const std::string& lines) override {
    text = QString::fromLatin1(lines.data(), static_cast<qsizetype>(lines.size()));
  }
};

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
  TTextPane pane;
  pane.text = text;
  bool hex = false;
  TPaneModel model(pane, hex, bufferSize);
  model.SwitchToHex();
  model.SwitchToText();
  if (pane.text != Expected(text, bufferSize - 1))
    std::abort();
}

// Any text read as hex lines into a buffer of limit bytes stores nothing
// beyond the room of the last line, which starts before the limit.
void Bounds(const QString& text, int32_t limit) {
  TTextPane pane;
  pane.text = text;
  bool hex = true;
  const TPaneModel model(pane, hex, OutTextBufferSize);
  std::vector<uint8_t> buffer(static_cast<std::size_t>(limit + HexLineRoom + 16), Guard);
  const int32_t read = model.ReadBytes(buffer.data(), limit);
  if (read < 0 || read > limit)
    std::abort();
  // Every line was read, ending at read; or the last one crossed the limit.
  const int32_t end = read < limit ? read : limit - 1 + HexLineRoom;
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

  RoundTrip(text, (mode & 2) != 0 ? small : OutTextBufferSize);
  Bounds(text, small);
  return 0;
}
