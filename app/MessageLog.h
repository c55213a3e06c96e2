// The lines of a message log on their way into its text control. A burst of
// lines (a batch of server notifications) goes into the control in one edit
// at the next turn of the event loop, in order, with the view kept at the
// end of the log while it was showing the end.
#pragma once

#include <QObject>
#include <QString>

class QPlainTextEdit;

class TMessageLog : public QObject {
public:
  explicit TMessageLog(QPlainTextEdit* memo);

  // Queues line as the log's new last line.
  void Append(const QString& line);
  // Puts the queued lines into the control now.
  void Flush();
  // The control is being changed by Flush.
  bool Flushing() const { return FFlushing; }

private:
  QPlainTextEdit* FMemo;
  QString FPending; // queued lines, joined by '\n'
  bool FHasPending = false;
  bool FFlushQueued = false;
  bool FFlushing = false;
};
