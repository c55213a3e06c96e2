// dulmo watch: the server's notifications as the window's event log shows
// them, one line each with the local time.
#include "cli/Actions.h"
#include "cli/Host.h"
#include "cli/Output.h"

int WatchAction(THost& host, TOutput& out, const TWatchOptions& options) {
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
