#include "cli/CallLimit.h"

#include "cli/Output.h"
#include "cli/Process.h"
#include "component/DulmoC32.h"
#include "script/Escape.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

TCallLimit::TCallLimit(TSmartCard& card, TSignalWatch& signals) : FCard(card), FSignals(signals) {
  FSignals.OnInterrupt([this] { FWorker.Wake(); });
}

TCallLimit::~TCallLimit() {
  FSignals.OnInterrupt(nullptr);
  FCard.SetCallGate(nullptr);
}

void TCallLimit::SetLimit(int64_t ms) {
  if ((ms > 0) != (FLimitMs > 0))
    FCard.SetCallGate(ms > 0 ? TSmartCard::TCallGate([this](const std::string& command,
                                                            const TSmartCard::TLibraryCall& call) {
      return Call(command, call);
    })
                             : TSmartCard::TCallGate());
  FLimitMs = ms;
}

int32_t TCallLimit::Call(const std::string& command, const TSmartCard::TLibraryCall& call) {
  if (FLimitMs <= 0)
    return call();
  // Ctrl-C ends the wait for a call that was under way when it came; a
  // call made after it (while the run stops) has its limit only.
  const bool interruptedBefore = FSignals.Interrupted();
  int32_t result = 0;
  std::exception_ptr raised;
  FSignals.GivingUpOnCalls(!interruptedBefore);
  const bool returned = FWorker.Run(
      [&] {
        try {
          result = call();
        } catch (...) {
          raised = std::current_exception();
        }
      },
      std::chrono::milliseconds(FLimitMs),
      [this, interruptedBefore] { return !interruptedBefore && FSignals.Interrupted(); });
  FSignals.GivingUpOnCalls(false);
  if (returned) {
    if (raised)
      std::rethrow_exception(raised);
    return result;
  }
  // The call goes on with this frame's references: this never returns.
  const TStop stop = !interruptedBefore && FSignals.Interrupted() ? TStop::Interrupt : TStop::Limit;
  if (FHandler)
    FHandler(stop, command);
  PrintError(stop == TStop::Interrupt
                 ? "interrupted by " + FSignals.Name() + " during " + EscapeServerText(command) +
                       " (the call still runs)"
                 : "no answer from the card within " +
                       FormatSeconds(static_cast<double>(FLimitMs) / 1000) + " to " +
                       EscapeServerText(command) + " (the call still runs)");
  std::fflush(stdout);
  std::_Exit(FinishStandardOutput(stop == TStop::Interrupt ? FSignals.ExitCode() : ExitFailed));
}

void EndWithCallUnderWay(TOutput& out, int code) {
  out.Flush();
  std::_Exit(FinishStandardOutput(code));
}
