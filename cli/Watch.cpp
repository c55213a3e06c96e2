// dulmo watch [--for SECONDS] [--until EVENT[,DEVICE]]: the server's
// notifications as the window's event log shows them, one line each with
// the local time.
#include "cli/Command.h"
#include "cli/Events.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "script/Escape.h"
#include "script/EventNames.h"
#include "script/Number.h"

#include <CLI/CLI.hpp>

namespace {

// The longest time --for takes, in seconds.
constexpr double MaxWatchSeconds = 2147483647;

struct TWatchOptions {
  std::optional<double> seconds;
  std::optional<TEventFilter> until;
};

int Watch(THost& host, TOutput& out, const TWatchOptions& options) {
  bool matched = false;
  bool unwritable = false; // nobody reads what watch prints: it ends
  host.SetEventSink([&](const TCardEventInfo& delivered) {
    if (matched || unwritable)
      return; // what comes after the event waited for is not shown
    TCardEventInfo event = delivered;
    event.time = std::chrono::system_clock::now();
    if (out.Json())
      out.Object(EventJson(event));
    else
      out.Line(LocalClock(event.time) + " " + EventLogText(event));
    out.Flush();
    unwritable = out.Failed();
    matched = options.until && FilterMatches(*options.until, event);
  });
  std::optional<THost::Clock::time_point> deadline;
  if (options.seconds)
    deadline = THost::Clock::now() + std::chrono::duration_cast<THost::Clock::duration>(
                                         std::chrono::duration<double>(*options.seconds));
  const THost::TWaitEnd end = host.WaitUntil(deadline, [&] { return matched || unwritable; });
  host.SetEventSink(nullptr);
  switch (end) {
  case THost::TWaitEnd::Done:
    return unwritable ? ExitFailed : ExitOk;
  case THost::TWaitEnd::Interrupted:
    return host.InterruptExitCode();
  case THost::TWaitEnd::Timeout:
    break;
  }
  if (options.until) {
    PrintError("no " + DescribeFilter(*options.until) + " within " +
               FormatSeconds(*options.seconds));
    return ExitFailed;
  }
  return ExitOk;
}

class TWatchCommand : public TCommand {
public:
  CLI::App* Add(CLI::App& dulmo) override {
    FWatch = dulmo.add_subcommand("watch",
                                  "Print the server's events as they come, with the local time");
    FWatch->add_option("--for", FSeconds, "Stop after SECONDS")
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
              double seconds = 0;
              if (!ParseWhole(text, seconds) || !(seconds > 0))
                return "'" + EscapeUserText(text) + "' is no number of seconds above 0";
              if (seconds > MaxWatchSeconds)
                return "'" + EscapeUserText(text) + "' is more than 2147483647 seconds";
              return {};
            },
            "SECONDS"))
        ->type_name("SECONDS");
    FWatch
        ->add_option("--until", FUntil,
                     "Stop at the first such event, e.g. CardActive or CardActive,1 (exit 1 "
                     "when --for runs out first)")
        ->type_name("EVENT[,DEVICE]");
    AddRecordOption(*FWatch, FRecordFile);
    return FWatch;
  }

  TCommandPlan ReadAndCheck(const TCommandContext&) override {
    if (const std::string clash = SessionOutputClash({{"--record", FRecordFile}}, {});
        !clash.empty())
      return UsageError(clash);
    if (FWatch->count("--for") > 0)
      FOptions.seconds = FSeconds;
    if (!FUntil.empty()) {
      TEventFilter filter;
      std::string error;
      if (!ParseEventFilter(FUntil, filter, error))
        return UsageError("--until: " + error);
      FOptions.until = filter;
    }
    TCommandPlan plan = TCommandPlan::OnHost(
        [this](THost& host, TOutput& out) { return Watch(host, out, FOptions); });
    plan.recordFile = FRecordFile;
    return plan;
  }

private:
  CLI::App* FWatch = nullptr;
  double FSeconds = 0;
  std::string FUntil;
  std::string FRecordFile;
  TWatchOptions FOptions;
};

} // namespace

std::unique_ptr<TCommand> WatchCommand() {
  return std::make_unique<TWatchCommand>();
}
