// Recording a session (recording/Recording.h): every command a front end
// sends through the tool core's exchange, with its request and its reply or
// error (and each query of the command tree's walk, with its lines), and
// every event the core's binding delivers, each with its time,
// after a header read from the card. A front end starts a recorder once its
// component is active; the exchange and the binding find it through the
// card (RecorderOf), so nothing else of the front end changes.
#pragma once

#include "core/EventRecords.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

class TSmartCard;
struct TOutcome;

class TRecorder {
public:
  using Clock = std::chrono::steady_clock;

  TRecorder() = default;
  // Stops recording and writes out what is left.
  ~TRecorder();
  TRecorder(const TRecorder&) = delete;
  TRecorder& operator=(const TRecorder&) = delete;

  // Creates file (or empties it); on failure false with the reason.
  bool Open(const std::string& file, std::string& error);
  // Writes the header read from card, which is active, and records its
  // session from now on. tool: the program and its version.
  void Start(TSmartCard& card, const std::string& tool);
  // Stops recording and writes out what is left; false with the reason
  // when a write failed, now or before.
  bool Finish(std::string& error);

  // What the exchange and the binding report while the card is recorded.
  void Command(const std::string& command, const uint8_t* request, std::size_t length,
               const TOutcome& outcome);
  void Event(const TCardEventInfo& event);

private:
  int64_t Since(Clock::time_point time) const;
  // Writes out the buffered lines: at once, or when the last write lies a
  // tenth of a second back.
  void Write(bool now);
  void Stop();
  // The card as the server reports it, after it became active.
  void RecordCard(int64_t atUs);

  std::ofstream FFile;
  std::string FName;
  std::string FBuffer;
  std::string FError; // the first write that failed
  TSmartCard* FCard = nullptr;
  Clock::time_point FStart;
  Clock::time_point FLastWrite;
};

// The recorder of card's session; null while none records it.
TRecorder* RecorderOf(const TSmartCard& card);

// The environment variable that names a window's recording.
constexpr const char* RecordVariable = "DULMO_RECORD";
// A recorder of card's session into the file that DULMO_RECORD names,
// started; none without that variable. Raises an Exception when the file
// cannot be written.
std::unique_ptr<TRecorder> RecordFromEnvironment(TSmartCard& card, const std::string& tool);
