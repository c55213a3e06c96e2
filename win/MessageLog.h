// The message log's text control on Win32: a burst of lines goes into the
// multi-line edit control in one edit (core/LogBatch.h gathers them); the
// view keeps following the end of the log while it shows the end.
#pragma once

#include "core/FormView.h"
#include "win/FormWindow.h"

#include <string>

class TWinLog : public TLogView {
public:
  explicit TWinLog(TWinHandle edit) : FEdit(edit) {}

  // TLogView
  void AppendLines(const std::string& lines) override;

private:
  TWinHandle FEdit;
};
