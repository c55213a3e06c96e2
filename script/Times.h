// Times as dulmo and the reports of a run write them, and the figures of a
// series of calls.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Milliseconds with three decimals: "0.412 ms"; a time that would show as
// 0.000 ms in microseconds: "0.250 µs".
std::string FormatMs(double ms);
constexpr double MsShownAsMicroseconds = 0.0005;
// Seconds as few digits as they need: "30 s", "1.5 s".
std::string FormatSeconds(double seconds);

// Timing figures of a series of calls.
class TTimeStats {
public:
  void Add(double ms) { FTimes.push_back(ms); }
  std::size_t Count() const { return FTimes.size(); }
  struct TFigures {
    double min = 0, median = 0, p95 = 0, max = 0, mean = 0;
  };
  // Median of the middle values, p95 by the nearest rank.
  TFigures Figures() const;
  // "min 0.210 ms, median 0.300 ms, p95 0.520 ms, max 3.100 ms, mean 0.350 ms"
  std::string Text() const;

private:
  std::vector<double> FTimes;
};
