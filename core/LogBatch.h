// The lines of the message log on their way into its control. A burst of
// lines (a batch of server notifications) goes into the control in one
// edit once the event loop comes round, in order: the log's cost per line
// falls the more lines an edit takes.
#pragma once

#include "core/FormView.h"

#include <functional>
#include <string>

class TLogBatch {
public:
  // A log over view; later runs a call from the event loop
  // (TFormView::Later).
  TLogBatch(TLogView& view, std::function<void(std::function<void()>)> later);

  // Queues line as the log's new last line.
  void Append(const std::string& line);
  // Puts the queued lines into the control now.
  void Flush();
  // The control is being changed by Flush: the change it reports is the
  // log's own.
  bool Flushing() const { return FFlushing; }

private:
  TLogView& FView;
  std::function<void(std::function<void()>)> FLater;
  std::string FPending; // queued lines, joined by '\n'
  bool FHasPending = false;
  bool FFlushQueued = false;
  bool FFlushing = false;
};
