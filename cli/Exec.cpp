// dulmo exec: one command with its request bytes, the reply printed as the
// window's output pane shows it; or the same command N times with timing
// figures.
#include "cli/Actions.h"
#include "cli/Console.h"
#include "cli/Explain.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/Show.h"
#include "component/DulmoC32.h"
#include "core/Exchange.h"
#include "textconv/TextLines.h"

#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto ProgressInterval = std::chrono::milliseconds(100);

// The server's error code for JSON: null where it gave none.
nlohmann::ordered_json CodeJson(const TOutcome& outcome) {
  return outcome.code > 0 ? nlohmann::ordered_json(outcome.code) : nlohmann::ordered_json();
}

std::string ErrorLine(const TOutcome& outcome) {
  return ServerErrorLine(outcome.code, outcome.errorText);
}

// chain: the exchanges with the card (-v), shown before the reply.
int PrintOnce(TOutput& out, const TExecOptions& options, const TOutcome& call,
              const std::vector<std::string>& chain) {
  const auto length = static_cast<int32_t>(call.length);
  if (out.Json()) {
    nlohmann::ordered_json object = {{"command", ShowServerText(options.command)},
                                     {"ms", call.Ms()}};
    if (options.verbose)
      object["exchanges"] = chain;
    if (call.failed) {
      object["error"] = CodeJson(call);
      object["message"] = ShowServerText(call.errorText);
    } else {
      object["length"] = length;
      object["hex"] = ShowHex(call.bytes, call.length, {});
      object["text"] = Latin1ToUtf8(TextLines(call.bytes, length));
      AddStatusFields(object, options.command, call.bytes, call.length, options.request);
    }
    out.Object(object);
    return call.failed ? ExitFailed : ExitOk;
  }
  if (options.format != TExecOptions::TFormat::Raw)
    for (const std::string& line : chain)
      out.Line(line);
  if (call.failed) {
    PrintError(ErrorLine(call));
    return ExitFailed;
  }
  switch (options.format) {
  case TExecOptions::TFormat::Raw:
    out.Raw(call.bytes, call.length);
    break;
  case TExecOptions::TFormat::Hex:
    if (length > 0)
      out.Line(HexLines(call.bytes, length));
    break;
  case TExecOptions::TFormat::Text: {
    const std::string text = ShowTextLines(TextLines(call.bytes, length));
    if (!text.empty())
      out.Line(text);
    break;
  }
  }
  // What the status word means, after the reply (raw output stays the
  // reply's bytes alone).
  if (options.format != TExecOptions::TFormat::Raw)
    if (const std::string status =
            StatusLine(options.command, call.bytes, call.length, options.request);
        !status.empty())
      out.Line(status);
  return ExitOk;
}

// A progress line on standard error, only where a person watches it.
class TProgress {
public:
  explicit TProgress(uint32_t total) : FTotal(total), FShown(IsTerminal(stderr)) {}
  ~TProgress() {
    if (FShown && FDrawn)
      std::fputs("\r\033[K", stderr);
  }
  void Update(uint32_t done, uint32_t errors, double lastMs) {
    const auto now = Clock::now();
    if (!FShown || now - FLast < ProgressInterval)
      return;
    FLast = now;
    FDrawn = true;
    std::fprintf(stderr, "\r\033[K%u/%u calls, %u errors, last %s", done, FTotal, errors,
                 FormatMs(lastMs).c_str());
    std::fflush(stderr);
  }

private:
  uint32_t FTotal;
  bool FShown;
  bool FDrawn = false;
  Clock::time_point FLast{};
};

int Repeat(THost& host, TOutput& out, const TExecOptions& options) {
  TExchange exchange;
  TTimeStats stats;
  uint32_t errors = 0;
  TOutcome lastError;
  {
    TProgress progress(options.repeat);
    for (uint32_t i = 0; i < options.repeat && !host.Interrupted(); ++i) {
      if (i > 0 && options.intervalMs > 0 &&
          host.Sleep(std::chrono::milliseconds(options.intervalMs)) == THost::TWaitEnd::Interrupted)
        break;
      const TOutcome sent = exchange.Send(host.Card(), options.command, options.request);
      stats.Add(sent.Ms());
      if (sent.failed) {
        ++errors;
        lastError = sent;
      }
      host.Pump();
      progress.Update(i + 1, errors, sent.Ms());
    }
  }
  const std::string command = ShowServerText(options.command);
  if (out.Json()) {
    nlohmann::ordered_json object = {
        {"command", command}, {"calls", stats.Count()}, {"errors", errors}};
    object["time"] = stats.Json();
    if (errors > 0)
      object["last_error"] = {{"error", CodeJson(lastError)},
                              {"message", ShowServerText(lastError.errorText)}};
    if (host.Interrupted())
      object["interrupted"] = true;
    out.Object(object);
  } else {
    out.Line(command + ": " + std::to_string(stats.Count()) + " calls, " + std::to_string(errors) +
             " errors" + (errors > 0 ? " (last: " + ErrorLine(lastError) + ")" : "") +
             (host.Interrupted() ? ", interrupted" : ""));
    if (stats.Count() > 0)
      out.Line("time per call: " + stats.Text());
  }
  if (host.Interrupted())
    return host.InterruptExitCode();
  return errors > 0 ? ExitFailed : ExitOk;
}

} // namespace

int ExecAction(THost& host, TOutput& out, const TExecOptions& options) {
  if (options.repeat > 0)
    return Repeat(host, out, options);
  TExchange exchange;
  const TOutcome call = exchange.Send(host.Card(), options.command, options.request);
  const std::vector<std::string> chain =
      options.verbose ? ChainLines(host, options.command) : std::vector<std::string>();
  const int code = PrintOnce(out, options, call, chain);
  return host.Interrupted() ? host.InterruptExitCode() : code;
}
