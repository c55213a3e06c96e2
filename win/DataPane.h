// A data pane's text control on Win32: a multi-line edit control read and
// written for the pane's model (core/PaneModel.h). One 8-bit character a
// byte; a line break is the two bytes CR LF, as the control stores it.
// Lines are read as the control shows them: a line that it wraps as the
// pieces it shows, but a word that it breaks, being wider than the pane, as
// one piece.
#pragma once

#include "core/FormView.h"
#include "win/FormWindow.h"

#include <string>

class TWinPane : public TPaneView {
public:
  explicit TWinPane(TWinHandle edit) : FEdit(edit) {}

  // TPaneView: the control's own text is the pane's bytes.
  std::string Bytes() const override;
  void ShownLines(const std::function<bool(const std::string& line)>& visit) const override;
  void SetText(const std::string& text) override;

private:
  TWinHandle FEdit;
};

// Text as a multi-line edit control holds it: each '\n' becomes CR LF.
std::string WithCrLf(const std::string& text);
