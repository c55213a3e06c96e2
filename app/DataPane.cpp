#include "app/DataPane.h"

#include "app/PaneText.h"
#include "textconv/MyStr.h"

#include <QEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace {

// HexToBytes parses a line into this scratch area when the pane counts.
constexpr int32_t HexScratchSize = 201;

// The pane's text as the pane holds it, each break between blocks as '\n'
// and a line separator (Shift+Enter) kept as it is, so that '\n' still
// counts the blocks. Not toPlainText, which turns a no-break space (the
// Latin-1 byte A0) into a blank.
QString ShownText(const QPlainTextEdit* pane) {
  QString text = pane->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return text;
}

// Calls visit(text, start, length) for each line of the pane as the pane
// shows it, text being the pane's whole text, until visit returns false.
// A pane that wraps breaks only between words, never inside a run of hex
// digits, so a line that fits a short text yields the same bytes whole as
// in its wrapped pieces; only longer lines are read piece by piece.
template <class F> void ForEachShownLine(const QPlainTextEdit* pane, bool wraps, F visit) {
  // One copy of the whole text; each block is a stretch of it up to '\n'.
  const QString all = ShownText(pane);
  QTextDocument* doc = pane->document();
  auto* layout = qobject_cast<QPlainTextDocumentLayout*>(doc->documentLayout());
  if (!wraps || layout == nullptr) {
    ForEachTextLine(all,
                    [&](qsizetype start, qsizetype length) { return visit(all, start, length); });
    return;
  }
  qsizetype start = 0;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    qsizetype end = all.indexOf(QLatin1Char('\n'), start);
    if (end < 0)
      end = all.size();
    const qsizetype length = end - start;
    if (length <= static_cast<qsizetype>(ShortTextMax)) {
      if (!visit(all, start, length))
        return;
    } else {
      layout->ensureBlockLayout(block);
      const QTextLayout* lines = block.layout();
      for (int i = 0; i < lines->lineCount(); ++i) {
        const QTextLine shown = lines->lineAt(i);
        if (!visit(all, start + shown.textStart(), shown.textLength()))
          return;
      }
    }
    start = end + 1;
  }
}

// Feeds the pane's lines, as it shows them, to reader until it is full.
void ReadShownHexLines(const QPlainTextEdit* pane, bool wraps, THexReader& reader) {
  ForEachShownLine(pane, wraps, [&](const QString& all, qsizetype start, qsizetype length) {
    return reader.Read(all, start, length);
  });
}

int32_t TextByteCount(const QPlainTextEdit* pane) {
  const QTextDocument* doc = pane->document();
  return PaneTextLength(doc->characterCount(), doc->blockCount(),
                        static_cast<int>(doc->toRawText().count(QChar::LineSeparator)));
}

int32_t HexByteCount(const QPlainTextEdit* pane, bool wraps) {
  std::array<uint8_t, HexScratchSize> scratch{};
  std::string line;
  line.reserve(ShortTextMax);
  int32_t count = 0;
  ForEachShownLine(pane, wraps, [&](const QString& all, qsizetype start, qsizetype length) {
    PaneLineInto(all, start, length, line);
    count += HexToBytes(0, line, scratch.data());
    return true;
  });
  return count;
}

} // namespace

TDataPane::TDataPane(QPlainTextEdit* edit, bool& hex, int32_t textBufferSize)
    : QObject(edit), FEdit(edit), FHex(hex), FTextBufferSize(textBufferSize) {
  // Any edit makes the count stale; the signal comes before the pane's own
  // change notification. Once the user edits the pane, its text is what it
  // holds, no longer the bytes it was given.
  connect(FEdit->document(), &QTextDocument::contentsChange, this, [this] {
    FCountValid = false;
    if (!FQuiet)
      FBytesKept = false;
  });
  // A new pane width changes how a wrapping pane breaks its lines.
  FEdit->viewport()->installEventFilter(this);
}

bool TDataPane::eventFilter(QObject* watched, QEvent* event) {
  // Filters the viewport only; the edit may be going already (the viewport
  // goes with it), so nothing of it is read here.
  if (event->type() == QEvent::Resize)
    FCountValid = false;
  return QObject::eventFilter(watched, event);
}

bool TDataPane::Wraps() const {
  return FEdit->lineWrapMode() != QPlainTextEdit::NoWrap &&
         FEdit->wordWrapMode() != QTextOption::NoWrap;
}

void TDataPane::SetQuietly(const QString& text) {
  FQuiet = true;
  const auto loud = qScopeGuard([this] { FQuiet = false; });
  FEdit->setPlainText(text);
}

bool TDataPane::SwitchToHex() {
  if (FHex)
    return false;
  FHex = true; // before the pane changes: its recount already reads hex
  FCountValid = false;
  QString lines;
  if (FBytesKept) {
    // All the bytes, also what their text view ends before.
    lines = BytesToHexLines(FShownBytes.data(), static_cast<int32_t>(FShownBytes.size()));
  } else {
    const std::string bytes = PaneTextToBytes(ShownText(FEdit));
    lines = BytesToHexLines(reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<int32_t>(bytes.size()));
  }
  if (lines.isEmpty())
    return false; // an empty pane gets no line, and so no recount
  SetQuietly(lines);
  return true;
}

bool TDataPane::SwitchToText() {
  if (!FHex)
    return false;
  FHex = false;
  FCountValid = false;
  // The text ends at the first zero byte, which must lie within the
  // buffer; conversion stops once the buffer's text room is full. Bytes
  // still shown unedited read the same from themselves.
  const bool wraps = Wraps();
  const QString text =
      FBytesKept
          ? BytesToPaneText(FShownBytes.data(),
                            std::min(static_cast<int32_t>(FShownBytes.size()), FTextBufferSize - 1))
          : HexToPaneText(FTextBufferSize,
                          [&](THexReader& reader) { ReadShownHexLines(FEdit, wraps, reader); });
  SetQuietly(text);
  return true;
}

int32_t TDataPane::ReadBytes(uint8_t* dest, int32_t capacity) const {
  if (!FHex) {
    const std::string text = PaneTextToBytes(ShownText(FEdit));
    const auto copied =
        std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::max(capacity - 1, 0)));
    std::memcpy(dest, text.data(), copied);
    return static_cast<int32_t>(copied);
  }
  THexReader reader(dest, 0, capacity);
  if (!reader.Full())
    ReadShownHexLines(FEdit, Wraps(), reader);
  return std::min(capacity, reader.Offset());
}

void TDataPane::ShowBytes(const uint8_t* bytes, int32_t length) {
  length = std::max(length, 0);
  FShownBytes.assign(bytes, bytes + length);
  SetQuietly(FHex ? BytesToHexLines(bytes, length) : BytesToPaneText(bytes, length));
  FBytesKept = true;
}

int32_t TDataPane::Recount() {
  FCount = FHex ? HexByteCount(FEdit, Wraps()) : TextByteCount(FEdit);
  FCountValid = true;
  return FCount;
}
