// A tooltip on Win32: a tooltip control that shows a text while the mouse
// rests over one control of a window; no text, no tip.
#pragma once

#include "win/FormWindow.h"

#include <string>

class TWinToolTip {
public:
  // A tip for tool, a control of owner.
  TWinToolTip(TWinHandle owner, TWinHandle tool);
  ~TWinToolTip();
  TWinToolTip(const TWinToolTip&) = delete;
  TWinToolTip& operator=(const TWinToolTip&) = delete;

  TWinHandle Handle() const { return FTip; }
  // The text the tip shows (8-bit); empty: none.
  void SetText(const std::string& text);
  std::string Text() const;

private:
  TWinHandle FOwner;
  TWinHandle FTool;
  TWinHandle FTip;
};
