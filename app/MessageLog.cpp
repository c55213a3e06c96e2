/*
 * Collects appended lines in one string and moves them to the text control in a single edit; a
 * direct Flush also clears the queued mark, so a call still waiting may find nothing and return.
 */
#include "app/MessageLog.h"

#include "platform/Finally.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

TMessageLog::TMessageLog(QPlainTextEdit* memo) : QObject(memo), FMemo(memo) {}

void TMessageLog::Append(const QString& line) {
  // The flag, not an empty FPending, tells whether lines wait, so an empty line followed by "a"
  // gives "\na".
  if (FHasPending)
    FPending += QLatin1Char('\n');
  FPending += line;
  FHasPending = true;
  if (!FFlushQueued) {
    FFlushQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { Flush(); }, Qt::QueuedConnection);
  }
}

void TMessageLog::Flush() {
  FFlushQueued = false;
  if (!FHasPending)
    return;
  const QString lines = std::exchange(FPending, QString());
  FHasPending = false;
  QScrollBar* bar = FMemo->verticalScrollBar();
  // Read before the edit, because the new lines raise the maximum.
  const bool follow = bar->value() == bar->maximum();
  FFlushing = true;
  {
    Finally done([this] { FFlushing = false; });
    QTextDocument* doc = FMemo->document();
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    if (!doc->isEmpty())
      end.insertBlock();
    end.insertText(lines); // each '\n' starts a new block
    end.endEditBlock();
  }
  if (follow)
    bar->setValue(bar->maximum());
}
