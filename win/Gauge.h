// The progress gauge on Win32: a progress bar from 0 to 100 that draws
// itself blue on silver, whatever the system's colours, with the
// percentage written in the bar.
#pragma once

#include "win/FormWindow.h"

#include <cstdint>

class TWinGauge {
public:
  // A gauge over bar; the percentage is written in font.
  TWinGauge(TWinHandle bar, HFONT__* font);
  ~TWinGauge();
  TWinGauge(const TWinGauge&) = delete;
  TWinGauge& operator=(const TWinGauge&) = delete;

  // A value outside 0 .. 100 is held at the nearer end.
  void SetProgress(int32_t value);
  int32_t Progress() const;

private:
  TWinHandle FBar;
};
