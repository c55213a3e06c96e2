#include "script/Times.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

std::string FormatMs(double ms) {
  char text[48];
  if (ms < MsShownAsMicroseconds)
    std::snprintf(text, sizeof text, "%.3f \u00B5s", ms * 1000);
  else
    std::snprintf(text, sizeof text, "%.3f ms", ms);
  return text;
}

std::string FormatSeconds(double seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

TTimeStats::TFigures TTimeStats::Figures() const {
  TFigures f;
  if (FTimes.empty())
    return f;
  std::vector<double> sorted = FTimes;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  f.min = sorted.front();
  f.max = sorted.back();
  f.median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
  f.p95 = sorted[std::max<std::size_t>(rank, 1) - 1];
  f.mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(n);
  return f;
}

std::string TTimeStats::Text() const {
  const TFigures f = Figures();
  return "min " + FormatMs(f.min) + ", median " + FormatMs(f.median) + ", p95 " + FormatMs(f.p95) +
         ", max " + FormatMs(f.max) + ", mean " + FormatMs(f.mean);
}
