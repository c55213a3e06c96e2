#include "app/MessageLog.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

void TMessageLog::AppendLines(const std::string& lines) {
  QScrollBar* bar = FMemo->verticalScrollBar();
  const bool follow = bar->value() == bar->maximum();
  QTextDocument* doc = FMemo->document();
  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  end.beginEditBlock();
  if (!doc->isEmpty())
    end.insertBlock();
  // Each "\n" starts a new block.
  end.insertText(QString::fromLatin1(lines.data(), static_cast<qsizetype>(lines.size())));
  end.endEditBlock();
  if (follow)
    bar->setValue(bar->maximum());
}
