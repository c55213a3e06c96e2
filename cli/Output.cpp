#include "cli/Output.h"

#include "cli/Calendar.h"
#include "cli/Console.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
constexpr std::size_t PipeBufferSize = 64 * 1024;
constexpr auto FlushInterval = std::chrono::milliseconds(100);
// Standard output's buffer for a pipe or file; it lives as long as the
// stream does.
char PipeBuffer[PipeBufferSize];
// The reason of the first write to standard output that failed; 0: none.
std::atomic<int> WriteError{0};

// The exchange succeeds only while WriteError is still 0, so the first reason stays. An error of 0
// is stored as EIO, since 0 would read as no failure.
void NoteWriteError(int error) {
  int none = 0;
  WriteError.compare_exchange_strong(none, error != 0 ? error : EIO);
}
} // namespace

TOutput::TOutput(bool json) : FJson(json), FLastFlush(std::chrono::steady_clock::now()) {
  // A terminal gets each line at once; a pipe or file gets them in blocks.
  // Set before anything is written to the stream.
  if (!IsTerminal(stdout)) {
    std::setvbuf(stdout, PipeBuffer, _IOFBF, sizeof PipeBuffer);
    FFlusher = std::thread([this] { FlushEvery(); });
  }
}

TOutput::~TOutput() {
  if (FFlusher.joinable()) {
    {
      // Set under the lock, so that the flusher cannot find FStopping false and then miss the
      // wakeup before it waits.
      std::lock_guard<std::mutex> lock(FLock);
      FStopping = true;
    }
    FWake.notify_one();
    // The thread uses this object's members, so it has to end before they go.
    FFlusher.join();
  }
  Flush();
}

void TOutput::FlushEvery() {
  std::unique_lock<std::mutex> lock(FLock);
  // wait_for gives false when the interval ran out, which is the time to flush, and true once
  // FStopping is set. FLastFlush is not touched here, as Flush sets it without the lock.
  while (!FWake.wait_for(lock, FlushInterval, [this] { return FStopping; })) {
    if (const int error = FlushStandardOutputBuffer(); error != 0)
      NoteWriteError(error);
  }
}

void TOutput::Write(const void* bytes, std::size_t length) {
  if (std::fwrite(bytes, 1, length, stdout) != length)
    NoteWriteError(errno);
}

void TOutput::Line(const std::string& text) {
  Write(text.data(), text.size());
  Write("\n", 1);
}

void TOutput::Object(const nlohmann::ordered_json& object) {
  // Texts are put in as valid UTF-8; anything else is replaced, not thrown.
  Line(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void TOutput::Raw(const void* bytes, std::size_t length) {
  Write(bytes, length);
}

void TOutput::Flush() {
  if (std::fflush(stdout) != 0)
    NoteWriteError(errno);
  FLastFlush = std::chrono::steady_clock::now();
}

void TOutput::FlushNowAndThen(std::chrono::steady_clock::time_point now) {
  if (now - FLastFlush >= FlushInterval)
    Flush();
}

bool TOutput::Failed() const {
  return WriteError.load() != 0;
}

int FinishStandardOutput(int code) {
  // Flushed before WriteError is read, so that a failure of the last block counts too.
  if (std::fflush(stdout) != 0)
    NoteWriteError(errno);
  if (std::ferror(stdout) != 0)
    NoteWriteError(EIO); // kept only where no reason came before
  const int error = WriteError.load();
  if (error == 0)
    return code;
  std::fprintf(stderr, "dulmo: cannot write the output: %s\n", std::strerror(error));
  // Only success is changed: 0 becomes 1, while a 2 or 3 stays and keeps telling the earlier
  // cause.
  return code == ExitOk ? ExitFailed : code;
}

void PrintError(const std::string& message) {
  if (std::fflush(stdout) != 0)
    NoteWriteError(errno);
  std::fprintf(stderr, "dulmo: %s\n", message.c_str());
}

namespace {

std::tm LocalTm(std::chrono::system_clock::time_point time, int& millis, int& offsetMinutes) {
  const auto since = time.time_since_epoch();
  // Rounded down, not towards zero, so that the milliseconds stay within 0 to 999 before 1970 too:
  // 1 ms before the epoch gives second -1 and 999 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count());
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  const std::tm local = LocalTime(t);
  // The local time's distance from UTC, from the two calendars (the same
  // on every system; a strftime "%z" gives a zone name on some).
  const std::tm utc = UtcTime(t);
  // The day of the year starts again at New Year, so the years are compared first: local 1 January
  // 01:00 against UTC 31 December 23:00 is one day, and (24 + 1 - 23) * 60 = 120 minutes.
  const int days = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1)
                                                : local.tm_yday - utc.tm_yday;
  offsetMinutes = ((days * 24 + local.tm_hour - utc.tm_hour) * 60) + local.tm_min - utc.tm_min;
  return local;
}

} // namespace

std::string LocalClock(std::chrono::system_clock::time_point time) {
  int millis = 0;
  int offset = 0;
  const std::tm tm = LocalTm(time, millis, offset);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

std::string LocalIsoTime(std::chrono::system_clock::time_point time) {
  int millis = 0;
  int offset = 0;
  const std::tm tm = LocalTm(time, millis, offset);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  // The offset without its sign, as a negative one would put a minus into both parts: -210 has to
  // give "-03:30".
  const int east = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%c%02d:%02d", date, millis, offset < 0 ? '-' : '+',
                east / 60, east % 60);
  return text;
}

nlohmann::ordered_json TimeStatsJson(const TTimeStats& stats) {
  const TTimeStats::TFigures f = stats.Figures();
  return {{"count", stats.Count()}, {"min_ms", f.min}, {"median_ms", f.median},
          {"p95_ms", f.p95},        {"max_ms", f.max}, {"mean_ms", f.mean}};
}
