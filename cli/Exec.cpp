// dulmo exec COMMAND [request]: one command with its request bytes, the
// reply printed as the window's output pane shows it; or the same command
// N times with timing figures.
#include "cli/Command.h"
#include "cli/Console.h"
#include "cli/Explain.h"
#include "cli/Files.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/Outputs.h"
#include "component/DulmoC32.h"
#include "core/Exchange.h"
#include "script/Escape.h"
#include "script/Script.h"
#include "textconv/MyStr.h"
#include "textconv/TextLines.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Filled in two steps: the option parser writes repeat, intervalMs and verbose straight into it,
// and ReadRequest sets command, request and format once the parsed values have passed their
// checks. Exec and what it calls take it as const.
struct TExecOptions {
  enum class TFormat { Hex, Text, Raw };
  std::string command; // Latin-1
  std::vector<uint8_t> request;
  TFormat format = TFormat::Hex;
  uint32_t repeat = 0; // 0: once, the reply printed
  uint32_t intervalMs = 0;
  // -v: the exchanges with the card before the reply, as the library
  // followed a T=0 chain (Card,Trace,).
  bool verbose = false;
};

// The progress line is redrawn at most ten times a second, so that fast calls are not slowed by
// terminal output.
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
    // With JSON the chosen format plays no part: a good reply is given both as hex and as text. A
    // failure goes into the same object instead of to PrintError, so the caller gets one object
    // either way.
    nlohmann::ordered_json object = {{"command", EscapeServerText(options.command)},
                                     {"ms", call.Ms()}};
    if (options.verbose)
      object["exchanges"] = chain;
    if (call.failed) {
      object["error"] = CodeJson(call);
      object["message"] = EscapeServerText(call.errorText);
    } else {
      object["length"] = length;
      object["hex"] = MarkedHex(call.bytes, call.length, {});
      object["text"] = Latin1ToUtf8(TextLines(call.bytes, length));
      AddStatusFields(object, options.command, call.bytes, call.length, options.request);
    }
    out.Object(object);
    return call.failed ? ExitFailed : ExitOk;
  }
  // Raw output must hold the reply's bytes alone, so the chain is left out there. In the other
  // formats it comes before the check for failure, so the exchanges that led to an error are still
  // shown.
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
    // An empty reply prints no line at all, rather than a blank one.
    if (length > 0)
      out.Line(HexLines(call.bytes, length));
    break;
  case TExecOptions::TFormat::Text: {
    const std::string text = EscapeTextLines(TextLines(call.bytes, length));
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
  // Returns to the start of the line and erases it, so that the results printed next do not land
  // behind the last progress text. If nothing was drawn, standard error is left untouched.
  ~TProgress() {
    if (FShown && FDrawn)
      std::fputs("\r\033[K", stderr);
  }
  void Update(uint32_t done, uint32_t errors, double lastMs) {
    const auto now = Clock::now();
    // An update that comes too early is dropped, not kept for later, so the last line drawn may
    // lag behind the true count. The final figures come from Repeat's own counters.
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

// Sends the same request up to options.repeat times through one TExchange and prints figures
// instead of replies. A failed call does not end the loop: it is counted, the newest error is kept
// for the summary, and any error makes the exit code ExitFailed.
int Repeat(THost& host, TOutput& out, const TExecOptions& options) {
  TExchange exchange;
  TTimeStats stats;
  uint32_t errors = 0;
  TOutcome lastError;
  {
    // Lives in a block of its own so that its destructor clears the progress line before the
    // results are printed.
    TProgress progress(options.repeat);
    for (uint32_t i = 0; i < options.repeat && !host.Interrupted(); ++i) {
      // The pause stands between calls, not before the first or after the last: 3 calls with an
      // interval of 100 ms pause twice, 200 ms in all. An interrupt during the pause ends the loop
      // before the next call is sent.
      if (i > 0 && options.intervalMs > 0 &&
          host.Sleep(std::chrono::milliseconds(options.intervalMs)) == THost::TWaitEnd::Interrupted)
        break;
      const TOutcome sent = exchange.Send(host.Card(), options.command, options.request);
      // Failed calls are timed as well, so stats.Count() is the number of calls made and errors is
      // a part of it: 5 calls with 1 failure report 5 calls and 1 error.
      stats.Add(sent.Ms());
      if (sent.failed) {
        ++errors;
        lastError = sent;
      }
      host.Pump();
      progress.Update(i + 1, errors, sent.Ms());
    }
  }
  const std::string command = EscapeServerText(options.command);
  if (out.Json()) {
    nlohmann::ordered_json object = {
        {"command", command}, {"calls", stats.Count()}, {"errors", errors}};
    object["time"] = TimeStatsJson(stats);
    // Without an error lastError is still in its initial state, so the field is left out.
    if (errors > 0)
      object["last_error"] = {{"error", CodeJson(lastError)},
                              {"message", EscapeServerText(lastError.errorText)}};
    if (host.Interrupted())
      object["interrupted"] = true;
    out.Object(object);
  } else {
    out.Line(command + ": " + std::to_string(stats.Count()) + " calls, " + std::to_string(errors) +
             " errors" + (errors > 0 ? " (last: " + ErrorLine(lastError) + ")" : "") +
             (host.Interrupted() ? ", interrupted" : ""));
    // An interrupt before the first call leaves no times to sum up.
    if (stats.Count() > 0)
      out.Line("time per call: " + stats.Text());
  }
  // The interrupt decides the exit code even if some calls failed; the figures up to that point
  // have been printed by now.
  if (host.Interrupted())
    return host.InterruptExitCode();
  return errors > 0 ? ExitFailed : ExitOk;
}

int Exec(THost& host, TOutput& out, const TExecOptions& options) {
  if (options.repeat > 0)
    return Repeat(host, out, options);
  TExchange exchange;
  const TOutcome call = exchange.Send(host.Card(), options.command, options.request);
  // Asked for after the command, since the trace tells of the last APDU command, and also when the
  // call failed. The exchange above must live until PrintOnce has read the reply's bytes.
  const std::vector<std::string> chain =
      options.verbose ? ChainLines(host, options.command) : std::vector<std::string>();
  const int code = PrintOnce(out, options, call, chain);
  // A reply that did arrive is printed even after an interrupt; only the exit code changes.
  return host.Interrupted() ? host.InterruptExitCode() : code;
}

// Add binds the fields to the parser's options, so the object must stay in place while the command
// line is parsed. ReadAndCheck then turns the fields into FOptions, and the plan it returns refers
// back to this object when it runs.
class TExecCommand : public TCommand {
public:
  CLI::App* Add(CLI::App& dulmo) override;
  TCommandPlan ReadAndCheck(const TCommandContext& context) override;

private:
  // The request from the hex arguments, --text or the bytes read from
  // --input; false with the reason.
  bool ReadRequest(std::string bytes, std::string& error);

  TExecOptions FOptions;
  std::string FCommand;
  std::vector<std::string> FHex;
  std::string FText;
  std::string FInput;
  std::string FFormat = "hex";
  std::string FRecordFile;
};

CLI::App* TExecCommand::Add(CLI::App& dulmo) {
  CLI::App* exec =
      dulmo.add_subcommand("exec", "Send one command with request bytes and print the reply");
  exec->add_option("command", FCommand, "The command, e.g. Card,Apdu,; at most 255 characters")
      ->required();
  CLI::Option* hex = exec->add_option(
      "hex", FHex,
      "Request bytes in hex, at most 32000; any character but a hex digit separates bytes");
  CLI::Option* text = exec->add_option("-t,--text", FText, "The request as text");
  CLI::Option* input = exec->add_option("-i,--input", FInput,
                                        "Read the request bytes from FILE (- for "
                                        "standard input)")
                           ->type_name("FILE");
  // The request has one source at most; the parser refuses any two together. With none given, FHex
  // stays empty.
  hex->excludes(text)->excludes(input);
  text->excludes(input);
  exec->add_option("-o,--output", FFormat,
                   "Reply as hex lines of 8 bytes, as text (control characters as \\xHH), or "
                   "as raw bytes")
      ->check(CLI::IsMember({"hex", "text", "raw"}))
      ->type_name("hex|text|raw");
  // The range starts at 1 because 0 in FOptions.repeat stands for the option not being given.
  CLI::Option* repeat =
      exec->add_option("-n,--repeat", FOptions.repeat,
                       "Run the command N times and print time per call (min, median, p95, "
                       "max, mean) and the number of errors")
          ->check(CLI::Range(1u, 4294967295u))
          ->type_name("N");
  exec->add_option("--interval", FOptions.intervalMs, "Pause between repeated calls")
      ->needs(repeat)
      ->type_name("MS");
  // Not allowed with --repeat, which prints neither replies nor exchanges.
  exec->add_flag("-v,--verbose", FOptions.verbose,
                 "Show each exchange with the card before the reply (> sent, < answered), as "
                 "the library followed 61XX and 6CXX for Card,ApduAuto,")
      ->excludes(repeat);
  AddRecordOption(*exec, FRecordFile);
  return exec;
}

// Settles everything that can go wrong before a command is sent: clashing files, unreadable or
// overlong input, an overlong command. Sending is left to the function inside the plan.
TCommandPlan TExecCommand::ReadAndCheck(const TCommandContext& context) {
  std::vector<TNamedFile> inputs;
  if (!FInput.empty())
    inputs.push_back({"--input", FInput});
  // Checked before the input is read, so that a clash is reported without first waiting for
  // standard input.
  if (const std::string clash = SessionOutputClash({{"--record", FRecordFile}}, inputs);
      !clash.empty())
    return UsageError(clash);
  std::string bytes;
  if (!FInput.empty()) {
    const TReadResult read = ReadWholeFile(FInput, ScriptMaxRequest, &context.signals, bytes);
    const std::string limit = std::to_string(ScriptMaxRequest);
    switch (read.end) {
    case TReadResult::TEnd::Done:
      break;
    case TReadResult::TEnd::Failed:
      return UsageError(read.error);
    case TReadResult::TEnd::TooLong:
      // The size is known for a regular file found too long at the start. For a pipe reading stops
      // just past the limit, so the message names the source instead.
      return UsageError(read.size
                            ? "the request of " + std::to_string(*read.size) +
                                  " bytes is longer than the " + limit + " a command takes"
                            : "the request in " +
                                  (FInput == "-" ? "standard input" : EscapeUserText(FInput)) +
                                  " is longer than the " + limit + " bytes a command takes");
    // An interrupt while waiting for input is no usage error: the plan is already done and carries
    // the signal's exit code.
    case TReadResult::TEnd::Interrupted:
      return TCommandPlan::Done(context.signals.ExitCode());
    }
  }
  std::string error;
  if (!ReadRequest(std::move(bytes), error))
    return UsageError(error);
  // The function captures this and reads FOptions later, so the command object must outlive the
  // plan.
  TCommandPlan plan =
      TCommandPlan::OnHost([this](THost& host, TOutput& out) { return Exec(host, out, FOptions); });
  plan.recordFile = FRecordFile;
  return plan;
}

bool TExecCommand::ReadRequest(std::string bytes, std::string& error) {
  // Text replaces the bytes passed in; with --input they are taken as read, without conversion;
  // otherwise the hex arguments are used.
  if (!FText.empty()) {
    bytes = Utf8ToLatin1(FText);
  } else if (FInput.empty()) {
    std::string hex;
    // The space keeps digits of neighbouring arguments apart: A and 4 become "A 4 ", two bytes,
    // and not the single byte A4.
    for (const std::string& arg : FHex)
      hex += arg + " ";
    bytes = HexTextToBytes(hex);
  }
  // Counted after conversion, in the bytes that are sent: an é in --text is two bytes in UTF-8 but
  // one in Latin-1.
  if (bytes.size() > ScriptMaxRequest) {
    error = "the request of " + std::to_string(bytes.size()) + " bytes is longer than the " +
            std::to_string(ScriptMaxRequest) + " a command takes";
    return false;
  }
  FOptions.request.assign(bytes.begin(), bytes.end());
  FOptions.command = Utf8ToLatin1(FCommand);
  if (FOptions.command.size() > ShortTextMax) {
    error = "the command is longer than 255 characters";
    return false;
  }
  // The parser has let through just hex, text and raw, so the last branch means hex.
  FOptions.format = FFormat == "text"  ? TExecOptions::TFormat::Text
                    : FFormat == "raw" ? TExecOptions::TFormat::Raw
                                       : TExecOptions::TFormat::Hex;
  return true;
}

} // namespace

std::unique_ptr<TCommand> ExecCommand() {
  return std::make_unique<TExecCommand>();
}
