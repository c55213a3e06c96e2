#include "cli/Output.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numeric>

namespace {
constexpr std::size_t PipeBufferSize = 64 * 1024;
constexpr auto FlushInterval = std::chrono::milliseconds(100);
// Standard output's buffer for a pipe or file; it lives as long as the
// stream does.
char PipeBuffer[PipeBufferSize];
} // namespace

TOutput::TOutput(bool json) : FJson(json), FLastFlush(std::chrono::steady_clock::now()) {
  // A terminal gets each line at once; a pipe or file gets them in blocks.
  // Set before anything is written to the stream.
  if (!isatty(STDOUT_FILENO))
    std::setvbuf(stdout, PipeBuffer, _IOFBF, sizeof PipeBuffer);
}

TOutput::~TOutput() {
  Flush();
}

void TOutput::Line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void TOutput::Object(const nlohmann::ordered_json& object) {
  // Texts are put in as valid UTF-8; anything else is replaced, not thrown.
  Line(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void TOutput::Raw(const void* bytes, std::size_t length) {
  std::fwrite(bytes, 1, length, stdout);
}

void TOutput::Flush() {
  std::fflush(stdout);
  FLastFlush = std::chrono::steady_clock::now();
}

void TOutput::FlushNowAndThen(std::chrono::steady_clock::time_point now) {
  if (now - FLastFlush >= FlushInterval)
    Flush();
}

void PrintError(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "dulmo: %s\n", message.c_str());
}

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

namespace {

std::tm LocalTm(std::chrono::system_clock::time_point time, int& millis) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count());
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

} // namespace

std::string LocalClock(std::chrono::system_clock::time_point time) {
  int millis = 0;
  const std::tm tm = LocalTm(time, millis);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

std::string LocalIsoTime(std::chrono::system_clock::time_point time) {
  int millis = 0;
  const std::tm tm = LocalTm(time, millis);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &tm); // +0200
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%.3s:%s", date, millis, zone, zone + 3);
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

nlohmann::ordered_json TTimeStats::Json() const {
  const TFigures f = Figures();
  return {{"count", FTimes.size()}, {"min_ms", f.min}, {"median_ms", f.median},
          {"p95_ms", f.p95},        {"max_ms", f.max}, {"mean_ms", f.mean}};
}
