#include "core/Recorder.h"

#include "component/DulmoC32.h"
#include "core/Outcome.h"
#include "recording/Recording.h"
#include "textconv/TextLines.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The cards being recorded, each with its recorder. Asked at every command
// and event: without a recorder only the count is read.
std::mutex GLock;
// The pointers own nothing: Start adds an entry and Stop removes it, at the latest from the
// recorder's destructor.
std::vector<std::pair<const TSmartCard*, TRecorder*>> GRecorders;
// Changed under GLock together with the list, so it equals the list's size; atomic because
// RecorderOf reads it before it takes the lock.
std::atomic<int> GCount{0};

// Lines gather in the buffer for this long, so a burst of events costs one write and flush instead
// of many.
constexpr auto WriteInterval = std::chrono::milliseconds(100);
// The longest text reply the header reads.
constexpr int32_t TextCapacity = 32768;

// The text reply of a command; none when it fails.
std::optional<std::string> Query(TSmartCard& card, std::string_view command) {
  // One buffer serves as request and reply; the request length passed is 0.
  std::vector<uint8_t> buffer(TextCapacity + TSmartCard::LibrarySlack, 0);
  try {
    const int32_t length =
        card.ExecCommand(std::string(command), buffer.data(), 0, buffer.data(), TextCapacity);
    return std::string(reinterpret_cast<const char*>(buffer.data()),
                       static_cast<std::size_t>(std::clamp<int32_t>(length, 0, TextCapacity)));
  } catch (...) {
    // A query that fails costs the header one entry and does not stop the recording from starting.
    return std::nullopt;
  }
}

// Copies the views into strings, so that the result does not depend on how long text lives.
std::vector<std::string> Lines(const std::string& text) {
  const std::vector<std::string_view> views = SplitLines(text);
  return std::vector<std::string>(views.begin(), views.end());
}

// The value of the line "key: value" of a text reply.
std::optional<std::string> Value(const std::vector<std::string>& lines, std::string_view key) {
  // The colon must follow the key at once, so the key "ATR" does not match a line "ATRs: 2"; the
  // first matching line wins.
  for (const std::string& line : lines)
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == ':') {
      // In "ATR: 3B 00" the search for the value starts at 4, behind the colon, and skips the
      // blank to 5.
      std::size_t from = key.size() + 1;
      while (from < line.size() && line[from] == ' ')
        ++from;
      return line.substr(from);
    }
  return std::nullopt;
}

// A failed query and an empty reply both give an empty string.
std::string FirstLine(const std::optional<std::string>& text) {
  if (!text)
    return {};
  const std::vector<std::string> lines = Lines(*text);
  return lines.empty() ? std::string() : lines.front();
}

// The ATR and protocol that "Card,Info," gives.
recording::Card CardInfo(TSmartCard& card) {
  recording::Card info;
  const std::optional<std::string> reply = Query(card, DulmoCmd::CardInfo);
  if (!reply)
    return info;
  const std::vector<std::string> lines = Lines(*reply);
  // A missing line or hex that does not parse leaves the ATR empty, which RecordCard reads as not
  // known.
  if (const auto atr = Value(lines, "ATR"))
    info.atr = recording::ParseHex(*atr).value_or(recording::Bytes());
  info.protocol = Value(lines, "Protocol").value_or("");
  return info;
}

std::string SystemError(const char* what, const std::string& file) {
  // Read before any string is built, since that could change errno. Open and Write set it to 0
  // before they touch the file, so that an older code is not reported for them.
  const int code = errno;
  return std::string(what) + " " + file + ": " +
         (code != 0 ? std::strerror(code) : "the file system refused it");
}

} // namespace

TRecorder::~TRecorder() {
  std::string ignored;
  Finish(ignored);
}

bool TRecorder::Open(const std::string& file, std::string& error) {
  // Kept for the error texts of later writes.
  FName = file;
  errno = 0;
  // The name is UTF-8, on every system.
  const std::u8string name(file.begin(), file.end());
  // Binary mode keeps the line ends as they are formatted.
  FFile.open(std::filesystem::path(name), std::ios::binary | std::ios::trunc);
  if (!FFile) {
    error = SystemError("cannot write the recording", file);
    return false;
  }
  return true;
}

void TRecorder::Start(TSmartCard& card, const std::string& tool) {
  FStart = Clock::now();
  recording::Header header;
  // What is known so far, for a recording abandoned while the header is
  // read.
  const auto known = [this, &header] {
    const std::lock_guard<std::mutex> lock(FLock);
    FHeader = header;
  };
  header.tool = tool;
  header.started = recording::LocalDateTime(std::chrono::system_clock::now());
  known();
  header.library = FirstLine(Query(card, DulmoCmd::Version));
  if (header.library.empty())
    header.library = FirstLine(Query(card, DulmoCmd::SystemInfo));
  known();
  if (const auto list = Query(card, DulmoCmd::DeviceList))
    header.devices = Lines(*list);
  known();
  if (const auto index = Query(card, DulmoCmd::DeviceIndex)) {
    const long value = std::strtol(index->c_str(), nullptr, 10);
    if (value >= -1 && value < static_cast<long>(header.devices.size()))
      header.current = static_cast<int32_t>(value);
  }
  if (const auto mode = Query(card, DulmoCmd::DeviceMode))
    header.automatic = FirstLine(mode) == "auto";
  known();
  const recording::Card now = CardInfo(card);
  header.atr = now.atr;
  header.protocol = now.protocol;
  // The header is on disk before the session goes on.
  WriteOut(recording::FormatHeader(header));
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FHeader.reset();
    FLastWrite = Clock::now();
    if (!FError.empty())
      FEnded = true;
  }
  FWriter = std::thread([this] { WriteEvery(); });
  FCard = &card;
  std::lock_guard<std::mutex> lock(GLock);
  GRecorders.emplace_back(&card, this);
  ++GCount;
}

void TRecorder::Stop() {
  // Makes a second call harmless, as when the destructor follows Finish.
  if (FCard == nullptr)
    return;
  std::lock_guard<std::mutex> lock(GLock);
  // Looks for the pair, so another recorder of the same card keeps its entry.
  const auto it = std::find(GRecorders.begin(), GRecorders.end(),
                            std::make_pair(static_cast<const TSmartCard*>(FCard), this));
  if (it != GRecorders.end()) {
    GRecorders.erase(it);
    --GCount;
  }
  FCard = nullptr;
}

bool TRecorder::Finish(std::string& error, const std::string& ending) {
  Stop();
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FEnded = true;
  }
  FWake.notify_all();
  if (FWriter.joinable())
    FWriter.join();
  std::string rest;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    rest.swap(FBuffer);
    if (!ending.empty() && FError.empty() && FFile.is_open())
      recording::AppendEnd(rest, Since(Clock::now()), ending);
  }
  WriteOut(rest);
  const std::lock_guard<std::mutex> file(FFileLock);
  const std::lock_guard<std::mutex> lock(FLock);
  if (FFile.is_open()) {
    FFile.close();
    if (FFile.fail() && FError.empty())
      FError = SystemError("cannot write the recording", FName);
  }
  error = FError;
  return FError.empty();
}

void TRecorder::Abandon(const std::string& ending) {
  std::string rest;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    if (FEnded || !FFile.is_open())
      return;
    FEnded = true;
    rest.swap(FBuffer);
    if (FHeader)
      rest.insert(0, recording::FormatHeader(*FHeader));
    const Clock::time_point now = Clock::now();
    if (FPendingCommand != nullptr)
      recording::AppendUnfinished(
          rest, Since(FPendingStart),
          std::chrono::duration_cast<std::chrono::microseconds>(now - FPendingStart).count(),
          *FPendingCommand, FPendingRequest, FPendingLength);
    recording::AppendEnd(rest, Since(now), ending);
  }
  FWake.notify_all();
  WriteOut(rest);
}

bool TRecorder::Failed(std::string& error) const {
  const std::lock_guard<std::mutex> lock(FLock);
  error = FError;
  return !FError.empty();
}

// Microseconds since Start, on the steady clock, so setting the system's time does not shift them.
int64_t TRecorder::Since(Clock::time_point time) const {
  return std::chrono::duration_cast<std::chrono::microseconds>(time - FStart).count();
}

void TRecorder::WriteEvery() {
  std::unique_lock<std::mutex> lock(FLock);
  std::string text;
  for (;;) {
    FWake.wait(lock, [this] { return FEnded || !FBuffer.empty(); });
    // What comes within a tenth of a second of the last write goes with
    // the next one.
    FWake.wait_until(lock, FLastWrite + WriteInterval, [this] { return FEnded; });
    if (FEnded)
      return; // what is left is written by whoever ended the recording
    text.swap(FBuffer);
    lock.unlock();
    WriteOut(text);
    text.clear();
    lock.lock();
    FLastWrite = Clock::now();
    if (!FError.empty()) {
      FEnded = true;
      FBuffer.clear();
    }
  }
}

void TRecorder::WriteOut(const std::string& text) {
  if (text.empty())
    return;
  const std::lock_guard<std::mutex> file(FFileLock);
  if (!FFile.is_open())
    return;
  errno = 0;
  FFile.write(text.data(), static_cast<std::streamsize>(text.size()));
  FFile.flush();
  if (!FFile) {
    const std::string error = SystemError("cannot write the recording", FName);
    const std::lock_guard<std::mutex> lock(FLock);
    if (FError.empty())
      FError = error;
    FEnded = true;
    FBuffer.clear();
  }
}

void TRecorder::Sending(const std::string& command, const uint8_t* request, std::size_t length,
                        Clock::time_point start) {
  const std::lock_guard<std::mutex> lock(FLock);
  FPendingCommand = &command;
  FPendingRequest = request;
  FPendingLength = length;
  FPendingStart = start;
}

void TRecorder::Command(const std::string& command, const uint8_t* request, std::size_t length,
                        const TOutcome& outcome) {
  bool first = false;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FPendingCommand = nullptr;
    if (FEnded)
      return;
    first = FBuffer.empty();
    recording::AppendCommand(
        FBuffer, Since(outcome.start),
        std::chrono::duration_cast<std::chrono::microseconds>(outcome.end - outcome.start).count(),
        command, request, length, outcome.failed, outcome.bytes,
        outcome.failed ? 0 : outcome.length, outcome.code, outcome.errorText);
  }
  if (first)
    FWake.notify_all();
}

void TRecorder::Event(const TCardEventInfo& event) {
  const int64_t at = Since(Clock::now());
  bool first = false;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    if (FEnded)
      return;
    first = FBuffer.empty();
    recording::AppendEvent(FBuffer, at, {DulmoEventOf(event.kind).code, event.device, event.value});
  }
  if (first)
    FWake.notify_all();
  if (event.kind == TEventKind::CardActive && FCard != nullptr)
    RecordCard(at);
}

void TRecorder::RecordCard(int64_t atUs) {
  // Asked outside the lock: the call may take long.
  const recording::Card card = CardInfo(*FCard);
  if (card.atr.empty() && card.protocol.empty())
    return;
  bool first = false;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    if (FEnded)
      return;
    first = FBuffer.empty();
    recording::AppendCard(FBuffer, atUs, card);
  }
  if (first)
    FWake.notify_all();
}

TRecorder* RecorderOf(const TSmartCard& card) {
  // A relaxed read is enough here, because the list itself is read only under the lock.
  if (GCount.load(std::memory_order_relaxed) == 0)
    return nullptr;
  std::lock_guard<std::mutex> lock(GLock);
  for (const auto& [recorded, recorder] : GRecorders)
    if (recorded == &card)
      return recorder;
  return nullptr;
}
