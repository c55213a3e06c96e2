// The card-server component hosted without a window: activation against a
// chosen library, the message pump that delivers the server's
// notifications, and Ctrl-C. The events reach the host's sink through the
// tool core's binding.
#pragma once

#include "cli/Events.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class TComponent;
class TSmartCard;

// Ctrl-C (SIGINT) and SIGTERM, taken by a thread of their own: the first
// one is noted and wakes the waiting host (or the reading of a script), so
// that the current call finishes and the component is closed; a second one
// ends the program at once. Create it first thing in main, before any other
// thread starts, so that every thread has the signals blocked.
class TSignalWatch {
public:
  TSignalWatch();
  ~TSignalWatch();
  TSignalWatch(const TSignalWatch&) = delete;
  TSignalWatch& operator=(const TSignalWatch&) = delete;

  bool Interrupted() const { return FSignal.load() != 0; }
  // From now on the first signal says that the call under way finishes
  // first; before, it only says that the program stops.
  void CallsUnderWay() { FCalls = true; }
  // 128 + the signal: 130 for Ctrl-C.
  int ExitCode() const { return 128 + FSignal.load(); }
  // "Ctrl-C (SIGINT)" or "SIGTERM".
  std::string Name() const;
  // Readable once a signal came.
  int Fd() const { return FFd; }

private:
  void Run();
  std::atomic<int> FSignal{0};
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FCalls{false};
  int FFd = -1;
  std::thread FThread;
};

class THost {
public:
  using Clock = std::chrono::steady_clock;

  explicit THost(TSignalWatch& signals);
  // Closes the component (registration withdrawn, connection closed).
  ~THost();
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

  // Activates the component. With a libraryDir, the DULMO32.DLL there is
  // the one loaded (unless the program's own directory holds one): it
  // becomes the current directory and the named library directory. On
  // failure prints the component's error text (or why libraryDir cannot be
  // used), returns false and leaves that text, in UTF-8, in error.
  bool Activate(const std::string& libraryDir, std::string& error);
  TSmartCard& Card() { return *FCard; }
  // Where the component's events go; none: they are dropped.
  void SetEventSink(TEventSink sink) { FSink = std::move(sink); }

  // Delivers the notifications waiting now.
  void Pump();
  enum class TWaitEnd { Done, Timeout, Interrupted };
  // Delivers notifications as they come until done() holds, the deadline
  // passes or the program is interrupted; done() is asked after each round.
  TWaitEnd WaitUntil(std::optional<Clock::time_point> deadline, const std::function<bool()>& done);
  TWaitEnd Sleep(std::chrono::milliseconds time);

  bool Interrupted() const { return FSignals.Interrupted(); }
  int InterruptExitCode() const { return FSignals.ExitCode(); }
  std::string InterruptName() const { return FSignals.Name(); }

private:
  const TSignalWatch& FSignals;
  int FWakeFd = -1;
  std::unique_ptr<TComponent> FRoot; // owns the component
  TSmartCard* FCard = nullptr;
  TEventSink FSink;
};
