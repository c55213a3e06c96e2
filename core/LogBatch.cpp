#include "core/LogBatch.h"

#include "platform/Finally.h"

#include <utility>

TLogBatch::TLogBatch(TLogView& view, std::function<void(std::function<void()>)> later)
    : FView(view), FLater(std::move(later)) {}

void TLogBatch::Append(const std::string& line) {
  if (FHasPending)
    FPending += '\n';
  FPending += line;
  FHasPending = true;
  if (!FFlushQueued) {
    FFlushQueued = true;
    FLater([this] { Flush(); });
  }
}

void TLogBatch::Flush() {
  FFlushQueued = false;
  if (!FHasPending)
    return;
  const std::string lines = std::exchange(FPending, std::string());
  FHasPending = false;
  FFlushing = true;
  Finally done([this] { FFlushing = false; });
  FView.AppendLines(lines);
}
