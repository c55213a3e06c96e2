// The step limit of dulmo run over every call of the card-server library
// that the component makes on the main thread: a step's command and its
// error text, and what the tool asks by itself meanwhile (the component's
// unlock and lists while notifications are delivered, the recorder's
// questions). While a limit is set, each such call runs on a TCallWorker
// and is waited for at most that long; Ctrl-C that comes during the wait
// ends it at once. A call given up on never returns to its caller: the
// handler of the moment reports and ends the program, since the call goes
// on in the background with the caller's buffers.
#pragma once

#include "component/DulmoC32.h"
#include "core/CallWorker.h"

#include <cstdint>
#include <functional>
#include <string>

class TOutput;
class TSignalWatch;

class TCallLimit {
public:
  enum class TStop { Limit, Interrupt };
  // Reports the call given up on (command, Latin-1) and ends the program:
  // it must not return.
  using THandler = std::function<void(TStop, const std::string& command)>;

  // Limits card's calls from SetLimit on; hears the interrupts of signals.
  TCallLimit(TSmartCard& card, TSignalWatch& signals);
  // Takes its gate off the card.
  ~TCallLimit();
  TCallLimit(const TCallLimit&) = delete;
  TCallLimit& operator=(const TCallLimit&) = delete;

  // Sets itself as card's gate while a limit is set; 0: no limit, calls
  // run on the main thread as they come, without a gate. Not during a call.
  void SetLimit(int64_t ms);
  int64_t Limit() const { return FLimitMs; }
  // None: a call given up on is said on standard error, and dulmo ends
  // with exit code 1.
  void SetHandler(THandler handler) { FHandler = std::move(handler); }

private:
  int32_t Call(const std::string& command, const TSmartCard::TLibraryCall& call);

  TSmartCard& FCard;
  TSignalWatch& FSignals;
  TCallWorker FWorker;
  int64_t FLimitMs = 0;
  THandler FHandler;
};

// Ends dulmo with code once its output is written, without closing the
// component (whose call is still under way) and without waiting for it.
[[noreturn]] void EndWithCallUnderWay(TOutput& out, int code);
