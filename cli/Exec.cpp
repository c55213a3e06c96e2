// dulmo exec: one command with its request bytes, the reply printed as the
// window's output pane shows it; or the same command N times with timing
// figures.
#include "cli/Actions.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/Show.h"
#include "component/DulmoC32.h"
#include "textconv/TextLines.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t TransferSize = 32000;
// Room behind the buffer for a library that writes past the capacity it
// was given.
constexpr std::size_t LibrarySlack = 4096;
constexpr auto ProgressInterval = std::chrono::milliseconds(100);

struct TCall {
  bool failed = false;
  int32_t code = 0; // the server's error code, 0 when none is known
  std::string message;
  int32_t length = 0;
  double ms = 0;
};

TCall Call(TSmartCard& card, const TExecOptions& options, std::vector<uint8_t>& buffer) {
  TCall call;
  std::copy(options.request.begin(), options.request.end(), buffer.begin());
  const auto t0 = Clock::now();
  try {
    call.length =
        card.ExecCommand(options.command, buffer.data(),
                         static_cast<int32_t>(options.request.size()), buffer.data(), TransferSize);
  } catch (const Exception& e) {
    call.failed = true;
    call.code = card.LastResult() > 0 ? card.LastResult() : 0;
    call.message = e.Message();
  }
  call.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return call;
}

// "error 17: Card is write protected"
std::string ErrorLine(const TCall& call) {
  std::string text = "error";
  if (call.code > 0)
    text += " " + std::to_string(call.code);
  return text + ": " + ShowServerText(call.message);
}

int PrintOnce(TOutput& out, const TExecOptions& options, const TCall& call,
              const std::vector<uint8_t>& buffer) {
  if (out.Json()) {
    nlohmann::ordered_json object = {{"command", ShowServerText(options.command)}, {"ms", call.ms}};
    if (call.failed) {
      object["error"] =
          call.code > 0 ? nlohmann::ordered_json(call.code) : nlohmann::ordered_json();
      object["message"] = ShowServerText(call.message);
    } else {
      object["length"] = call.length;
      object["hex"] = ShowHex(buffer.data(), static_cast<std::size_t>(call.length), {});
      object["text"] = Latin1ToUtf8(TextLines(buffer.data(), call.length));
    }
    out.Object(object);
    return call.failed ? ExitFailed : ExitOk;
  }
  if (call.failed) {
    PrintError(ErrorLine(call));
    return ExitFailed;
  }
  switch (options.format) {
  case TExecOptions::TFormat::Raw:
    out.Raw(buffer.data(), static_cast<std::size_t>(call.length));
    break;
  case TExecOptions::TFormat::Hex:
    if (call.length > 0)
      out.Line(HexLines(buffer.data(), call.length));
    break;
  case TExecOptions::TFormat::Text: {
    std::string text = Latin1ToUtf8(TextLines(buffer.data(), call.length));
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    if (!text.empty())
      out.Line(text);
    break;
  }
  }
  return ExitOk;
}

// A progress line on standard error, only where a person watches it.
class TProgress {
public:
  explicit TProgress(uint32_t total) : FTotal(total), FShown(isatty(STDERR_FILENO) != 0) {}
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

int Repeat(THost& host, TOutput& out, const TExecOptions& options, std::vector<uint8_t>& buffer) {
  TTimeStats stats;
  uint32_t errors = 0;
  TCall lastError;
  {
    TProgress progress(options.repeat);
    for (uint32_t i = 0; i < options.repeat && !host.Interrupted(); ++i) {
      if (i > 0 && options.intervalMs > 0 &&
          host.Sleep(std::chrono::milliseconds(options.intervalMs)) == THost::TWaitEnd::Interrupted)
        break;
      const TCall call = Call(host.Card(), options, buffer);
      stats.Add(call.ms);
      if (call.failed) {
        ++errors;
        lastError = call;
      }
      host.Pump();
      progress.Update(i + 1, errors, call.ms);
    }
  }
  const std::string command = ShowServerText(options.command);
  if (out.Json()) {
    nlohmann::ordered_json object = {
        {"command", command}, {"calls", stats.Count()}, {"errors", errors}};
    object["time"] = stats.Json();
    if (errors > 0)
      object["last_error"] = {{"error", lastError.code > 0 ? nlohmann::ordered_json(lastError.code)
                                                           : nlohmann::ordered_json()},
                              {"message", ShowServerText(lastError.message)}};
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
  std::vector<uint8_t> buffer(TransferSize + LibrarySlack, 0);
  if (options.repeat > 0)
    return Repeat(host, out, options, buffer);
  const TCall call = Call(host.Card(), options, buffer);
  const int code = PrintOnce(out, options, call, buffer);
  return host.Interrupted() ? host.InterruptExitCode() : code;
}
