#include "app/DataPane.h"

#include "app/PaneText.h"
#include "textconv/MyStr.h"

#include <QEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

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

} // namespace

TDataPane::TDataPane(QPlainTextEdit* edit) : QObject(edit), FEdit(edit) {
  FEdit->viewport()->installEventFilter(this);
}

bool TDataPane::eventFilter(QObject* watched, QEvent* event) {
  // Filters the viewport only; the edit may be going already (the viewport
  // goes with it), so nothing of it is read here.
  if (event->type() == QEvent::Resize && OnRewrapped)
    OnRewrapped();
  return QObject::eventFilter(watched, event);
}

bool TDataPane::Wraps() const {
  return FEdit->lineWrapMode() != QPlainTextEdit::NoWrap &&
         FEdit->wordWrapMode() != QTextOption::NoWrap;
}

std::string TDataPane::Bytes() const {
  return PaneTextToBytes(ShownText(FEdit));
}

int32_t TDataPane::TextLength() const {
  const QTextDocument* doc = FEdit->document();
  return PaneTextLength(doc->characterCount(), doc->blockCount(),
                        static_cast<int>(doc->toRawText().count(QChar::LineSeparator)));
}

void TDataPane::ShownLines(const std::function<bool(const std::string& line)>& visit) const {
  std::string line;
  line.reserve(ShortTextMax);
  ForEachShownLine(FEdit, Wraps(), [&](const QString& all, qsizetype start, qsizetype length) {
    PaneLineInto(all, start, length, line);
    return visit(line);
  });
}

void TDataPane::SetText(const std::string& text) {
  FEdit->setPlainText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}
