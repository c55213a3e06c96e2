// The message log on Win32: lines on their way into a multi-line edit
// control. A burst of lines (a batch of server notifications) goes into the
// control in one edit once the message loop comes round, in order; the view
// keeps following the end of the log while it shows the end.
#pragma once

#include "win/FormWindow.h"

#include <functional>
#include <string>

class TWinLog {
public:
  // later runs a call from the message loop (TFormWindow::Later).
  TWinLog(TWinHandle edit, std::function<void(std::function<void()>)> later);

  // Queues line as the log's new last line.
  void Append(const std::string& line);
  // Puts the queued lines into the control now.
  void Flush();
  // The control is being changed by Flush.
  bool Flushing() const { return FFlushing; }

private:
  TWinHandle FEdit;
  std::function<void(std::function<void()>)> FLater;
  std::string FPending; // queued lines, each ended by CR LF but the last
  bool FHasPending = false;
  bool FFlushQueued = false;
  bool FFlushing = false;
};
