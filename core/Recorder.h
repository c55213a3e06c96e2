// Recording a session (recording/Recording.h): every command a front end
// sends through the tool core's exchange, with its request and its reply or
// error (and each query of the command tree's walk, with its lines), and
// every event the core's binding delivers, each with its time,
// after a header read from the card. A front end starts a recorder once its
// component is active; the exchange and the binding find it through the
// card (RecorderOf), so nothing else of the front end changes.
//
// The lines go to the file from a thread of the recorder's own, each at
// most a tenth of a second after it was recorded, whatever comes next. A
// write that fails ends the recording: nothing more is kept.
#pragma once

#include "core/EventRecords.h"
#include "recording/Recording.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class TSmartCard;
struct TOutcome;

class TRecorder {
public:
  using Clock = std::chrono::steady_clock;

  TRecorder() = default;
  // Finishes; a failure is not reported.
  ~TRecorder();
  TRecorder(const TRecorder&) = delete;
  TRecorder& operator=(const TRecorder&) = delete;

  // Creates file (or empties it); on failure false with the reason.
  bool Open(const std::string& file, std::string& error);
  // Writes the header read from card, which is active, and records its
  // session from now on. tool: the program and its version.
  void Start(TSmartCard& card, const std::string& tool);
  // Stops recording and writes out what is left, then ending where the
  // session did not end as planned ("interrupted by SIGTERM"); false with
  // the reason when a write failed, now or before.
  bool Finish(std::string& error, const std::string& ending = {});
  // Ends the recording at once, from any thread, while a call may still be
  // under way and the process ends next (without Finish): what is left,
  // the command under way marked unfinished, and ending.
  void Abandon(const std::string& ending);
  // Whether a write failed (the recording has ended there), with the
  // reason; any thread.
  bool Failed(std::string& error) const;

  // What the exchange reports while the card is recorded: the command
  // under way (request lives until Command), then what it gave.
  void Sending(const std::string& command, const uint8_t* request, std::size_t length,
               Clock::time_point start);
  void Command(const std::string& command, const uint8_t* request, std::size_t length,
               const TOutcome& outcome);
  void Event(const TCardEventInfo& event);

private:
  int64_t Since(Clock::time_point time) const;
  // The writer thread: writes what is recorded, at most every tenth of a
  // second.
  void WriteEvery();
  // Writes text to the file; the first failure is kept. Takes FFileLock,
  // not FLock.
  void WriteOut(const std::string& text);
  void Stop();
  // The card as the server reports it, after it became active.
  void RecordCard(int64_t atUs);

  // FLock guards what the recording takes and the writer's state; never
  // held during a library call or a write.
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::string FBuffer;
  std::string FError; // the first write that failed
  bool FEnded = false;
  Clock::time_point FLastWrite;
  // While Start reads the header: what it has read.
  std::optional<recording::Header> FHeader;
  // The command under way (Sending to Command).
  const std::string* FPendingCommand = nullptr;
  const uint8_t* FPendingRequest = nullptr;
  std::size_t FPendingLength = 0;
  Clock::time_point FPendingStart;

  std::mutex FFileLock; // the file, held by whoever writes it
  std::ofstream FFile;
  std::string FName;
  std::thread FWriter;
  TSmartCard* FCard = nullptr;
  Clock::time_point FStart;
};

// The recorder of card's session; null while none records it.
TRecorder* RecorderOf(const TSmartCard& card);
