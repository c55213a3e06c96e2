// The card-server component hosted without a window: activation against a
// chosen library, the message pump that delivers the server's
// notifications, and Ctrl-C. The events reach the host's sink through the
// tool core's binding.
#pragma once

#include "cli/Events.h"
#include "cli/Process.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TCallLimit;
class TComponent;
class TSmartCard;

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
  // The limit of every library call the component makes (none unless
  // set): dulmo run's step limit.
  TCallLimit& Calls() { return *FCalls; }
  // Where the component's events go; none: they are dropped.
  void SetEventSink(TEventSink sink) { FSink = std::move(sink); }

  // Delivers the notifications waiting now (those posted meanwhile wait for
  // the next call); true when some are left waiting.
  bool Pump();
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
  TMessageWait FWait;
  std::unique_ptr<TComponent> FRoot; // owns the component
  TSmartCard* FCard = nullptr;
  std::unique_ptr<TCallLimit> FCalls;
  TEventSink FSink;
};
