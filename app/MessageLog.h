// The message log's text control on Qt: a burst of lines goes into the
// QPlainTextEdit in one edit (core/LogBatch.h gathers them), with the view
// kept at the end of the log while it was showing the end.
#pragma once

#include "core/FormView.h"

#include <string>

class QPlainTextEdit;

class TMessageLog : public TLogView {
public:
  explicit TMessageLog(QPlainTextEdit* memo) : FMemo(memo) {}

  // TLogView
  void AppendLines(const std::string& lines) override;

private:
  QPlainTextEdit* FMemo;
};
