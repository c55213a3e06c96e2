// dulmo replay: a program run with the capture's PC/SC client library in
// front, answering its calls from a capture, without a PC/SC service or a
// reader.
#include "cli/Command.h"

#include "cli/Files.h"
#include "cli/Output.h"
#include "cli/Process.h"
#include "cli/ProgramRun.h"
#include "script/Escape.h"

#include "recording/Capture.h"

#include <CLI/CLI.hpp>

namespace {

const char* const ReplayFooter =
    R"(Each call is answered as it was recorded: the same readers, card, ATR,
replies and events, in the recorded order, each after the time it took
then (--fast: at once). A call that was never recorded fails with
SCARD_F_INTERNAL_ERROR and a line "Not recorded: ..." on standard error;
then dulmo exits with 1 where the program itself exits with 0. Recorded
calls that the program did not make are named in a warning. Put -- before
the program.

Example:
  dulmo replay site.dlr -- scriptor select.txt
  dulmo replay --fast site.dlr -- python3 my-tool.py)";

// The most dulmo reads of a capture.
constexpr std::size_t CaptureMaxBytes = 1024u * 1024 * 1024;

// Counts the calls and passes on the warnings.
class TCheck : public recording::CaptureVisitor {
public:
  void Begin(const recording::CaptureHeader&) override {}
  bool Take(recording::PcscCall&) override {
    ++calls;
    return true;
  }
  void Warn(const std::string& warning) override {
    PrintError("warning: " + EscapeUserText(warning));
  }
  std::size_t calls = 0;
};

// dulmo replay FILE [--fast] -- PROGRAM [ARGS...]
struct TReplayOptions {
  std::string file;
  bool fast = false;
  std::vector<std::string> program;
};

CLI::App* AddReplay(CLI::App& app, TReplayOptions& command) {
  CLI::App* replay = app.add_subcommand(
      "replay", "Run a program against a capture: its PC/SC calls answered as recorded, without "
                "a reader or a PC/SC service");
  replay->add_option("capture", command.file, "The capture (dulmo capture --record)")
      ->required()
      ->type_name("FILE");
  replay->add_flag("--fast", command.fast, "Answer at once, not after the recorded times");
  replay->add_option("program", command.program, "The program and its arguments, after --")
      ->required()
      ->type_name("PROGRAM [ARGS...]");
  replay->footer(ReplayFooter);
  return replay;
}

int Replay(const TReplayOptions& command, const TSignalWatch& signals) {
  std::string text;
  const TReadResult read = ReadWholeFile(command.file, CaptureMaxBytes, &signals, text);
  if (read.end == TReadResult::TEnd::Interrupted)
    return signals.ExitCode();
  if (read.end != TReadResult::TEnd::Done) {
    PrintError(read.end == TReadResult::TEnd::TooLong
                   ? EscapeUserText(command.file) + " is larger than a capture may be (1 GiB)"
                   : read.error);
    return ExitUsage;
  }
  TCheck check;
  std::string error;
  if (!recording::IsCapture(text)) {
    PrintError(EscapeUserText(command.file) + " is no capture (its first line is not '" +
               std::string(recording::CaptureFormatName) + " " +
               std::to_string(recording::CaptureFormatVersion) + "')");
    return ExitUsage;
  }
  if (!recording::ReadCapture(text, command.file, check, error)) {
    PrintError(EscapeUserText(error));
    return ExitUsage;
  }
  std::string file;
  if (!AbsoluteFromHere(command.file, file, error)) {
    PrintError(error);
    return ExitUsage;
  }
  TVariables variables = {{"DULMO_REPLAY_FILE", file}};
  if (command.fast)
    variables.emplace_back("DULMO_REPLAY_FAST", "1");
  TLibraryRun run;
  if (!RunProgramWithLibrary(command.program, variables, signals, run) || !run.started)
    return run.exitCode;
  bool failed = false;
  for (const std::string& problem : run.problems) {
    if (problem.rfind("warning: ", 0) == 0)
      PrintError(EscapeUserText(problem));
    else
      failed = true;
  }
  return failed && run.exitCode == ExitOk ? ExitFailed : run.exitCode;
}

class TReplayCommand : public TCommand {
public:
  CLI::App* Add(CLI::App& dulmo) override { return AddReplay(dulmo, FOptions); }
  TCommandPlan ReadAndCheck(const TCommandContext& context) override {
    return TCommandPlan::Done(Replay(FOptions, context.signals));
  }

private:
  TReplayOptions FOptions;
};

} // namespace

std::unique_ptr<TCommand> ReplayCommand() {
  return std::make_unique<TReplayCommand>();
}
