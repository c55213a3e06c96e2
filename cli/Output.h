// What dulmo prints: lines of text, or one JSON object per line with
// --json, on standard output; messages on standard error. Exit codes.
#pragma once

#include "script/Times.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

enum TExitCode : int {
  ExitOk = 0,
  ExitFailed = 1,      // a command or an expectation failed, or the output could not be written
  ExitUsage = 2,       // bad arguments, an unreadable script, a script syntax error
  ExitUnreachable = 3, // the library could not be loaded or the server not opened
};

// Standard output goes to a terminal line by line; to a pipe or file in
// blocks, which a thread of its own writes out at least every tenth of a
// second, so that a line does not wait for a step that takes long or
// never ends.
class TOutput {
public:
  explicit TOutput(bool json);
  // Writes out what is left.
  ~TOutput();
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  bool Json() const { return FJson; }
  // One line (UTF-8) on standard output.
  void Line(const std::string& text);
  // One JSON object on a line of its own.
  void Object(const nlohmann::ordered_json& object);
  // Bytes as they are.
  void Raw(const void* bytes, std::size_t length);
  void Flush();
  // Flushes when the last flush lies more than a tenth of a second before
  // now, so that output into a pipe shows up as it comes without a write
  // per line.
  void FlushNowAndThen(std::chrono::steady_clock::time_point now);
  void FlushNowAndThen() { FlushNowAndThen(std::chrono::steady_clock::now()); }
  // True once a write to standard output failed (this one's or another's).
  bool Failed() const;

private:
  void Write(const void* bytes, std::size_t length);
  void FlushEvery();

  bool FJson;
  std::chrono::steady_clock::time_point FLastFlush;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
  std::thread FFlusher;
};

// At the end of the program: writes out what standard output still holds;
// a write that failed, now or before, is reported and turns success into
// ExitFailed.
int FinishStandardOutput(int code);

// "dulmo: message" on standard error.
void PrintError(const std::string& message);
// Local time with milliseconds: "14:03:07.412".
std::string LocalClock(std::chrono::system_clock::time_point time);
// Local date and time in ISO 8601: "2024-05-01T14:03:07.412+02:00".
std::string LocalIsoTime(std::chrono::system_clock::time_point time);

// {"count", "min_ms", "median_ms", "p95_ms", "max_ms", "mean_ms"}
nlohmann::ordered_json TimeStatsJson(const TTimeStats& stats);
