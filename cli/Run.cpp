// dulmo run SCRIPT... [--junit FILE] [--stop-on-fail] [-v] [--step-timeout
// TIME]: its options, its help, and what it reads before the server is
// touched: every script, read and parsed before anything is sent. The run
// itself is in Runner.cpp.
#include "cli/Run.h"

#include "cli/CallLimit.h"
#include "cli/Command.h"
#include "cli/Files.h"
#include "cli/Host.h"
#include "cli/JunitFile.h"
#include "cli/Output.h"
#include "cli/Process.h"
#include "core/Recorder.h"
#include "script/Escape.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The most dulmo reads of one script: reading stops there.
constexpr std::size_t ScriptMaxBytes = 64 * 1024 * 1024;

class TRunCommand : public TCommand {
public:
  CLI::App* Add(CLI::App& dulmo) override;
  TCommandPlan ReadAndCheck(const TCommandContext& context) override;

private:
  // The scripts read and parsed into FScripts; false with the reason
  // printed, and in the report where one is asked for.
  bool ReadScripts(const TSignalWatch& signals, int& code);
  // The report of a run that did not start, where one was asked for; the
  // reason is printed already.
  void ReportNotRun(const std::string& reason) const;
  // The step limit of the run over the calls made before its first step
  // (the recorder's header): a call without an answer in time ends dulmo,
  // with the report and the recording saying so.
  void LimitCallsBeforeTheRun(THost& host, TRecorder& recorder) const;

  std::vector<std::string> FFiles;
  TRunOptions FOptions;
  bool FKeepGoing = false;
  std::string FStepTimeout;
  std::string FRecordFile;
  // --junit, the file named as the file system resolves it: a run that
  // cannot start says why in the report.
  bool FReportNotRun = false;
  // Shared: what the run refers to lives as long as the action.
  std::shared_ptr<std::vector<TScript>> FScripts = std::make_shared<std::vector<TScript>>();
};

CLI::App* TRunCommand::Add(CLI::App& dulmo) {
  CLI::App* run = dulmo.add_subcommand(
      "run", "Run test scripts: commands with expected replies, waits for events, repeats");
  run->add_option("scripts", FFiles, "Script files; - reads standard input")
      ->required()
      ->type_name("SCRIPT");
  run->add_option("--junit", FOptions.junitFile,
                  "Write a JUnit XML report to FILE (a file: standard output carries the steps)")
      ->type_name("FILE");
  CLI::Option* stop =
      run->add_flag("--stop-on-fail", FOptions.stopOnFail, "Stop at the first failed step");
  run->add_flag("--keep-going", FKeepGoing, "Run every step whatever fails (the default)")
      ->excludes(stop);
  run->add_flag("-v,--verbose", FOptions.verbose,
                "Show each command step's exchanges with the card under its line");
  run->add_option("--step-timeout", FStepTimeout,
                  "Fail a command step that has no answer after this time (30s, 500ms, 2m), "
                  "write the report and exit 1 at once; a script's \"timeout\" line sets it "
                  "for the steps after it")
      ->type_name("TIME");
  AddRecordOption(*run, FRecordFile);
  return run;
}

TCommandPlan TRunCommand::ReadAndCheck(const TCommandContext& context) {
  std::vector<TNamedFile> scripts;
  for (const std::string& script : FFiles)
    scripts.push_back({"the script", script});
  if (const std::string clash =
          SessionOutputClash({{"--record", FRecordFile}, {"--junit", FOptions.junitFile}}, scripts);
      !clash.empty())
    return UsageError(clash);
  std::string error;
  if (!FStepTimeout.empty() && !ParseTime(FStepTimeout, FOptions.stepTimeoutMs, error))
    return UsageError("--step-timeout: " + error);
  // The report is named from where dulmo started, before any change of
  // directory.
  if (!FOptions.junitFile.empty()) {
    if (FOptions.junitFile == "-")
      return UsageError("--junit needs a file: standard output carries the lines of the steps");
    if (!AbsoluteFromHere(FOptions.junitFile, FOptions.junitFile, error))
      return UsageError(error);
    FReportNotRun = true;
  }
  int code = ExitOk;
  if (!ReadScripts(context.signals, code))
    return TCommandPlan::Done(code);
  // Written first, and so checked: a run that ends without writing its
  // own report leaves this one behind, not the report of a run before.
  if (FReportNotRun &&
      !WriteJunitNotRun(FOptions.junitFile, FFiles, "not finished",
                        "the run did not finish: dulmo ended before it wrote the report", error))
    return UsageError("cannot write " + EscapeUserText(FOptions.junitFile) + ": " + error);
  TCommandPlan plan = TCommandPlan::OnHost([this, scripts = FScripts](THost& host, TOutput& out) {
    return RunAction(host, out, *scripts, FOptions);
  });
  plan.recordFile = FRecordFile;
  plan.notStarted = [this](const std::string& reason) { ReportNotRun(reason); };
  plan.activated = [this](THost& host, TRecorder& recorder) {
    LimitCallsBeforeTheRun(host, recorder);
  };
  return plan;
}

bool TRunCommand::ReadScripts(const TSignalWatch& signals, int& code) {
  const auto fail = [this, &code](const std::string& message, const std::string& reason) {
    PrintError(message);
    code = ExitUsage;
    ReportNotRun(reason);
    return false;
  };
  for (const std::string& file : FFiles) {
    std::string text;
    const TReadResult read = ReadWholeFile(file, ScriptMaxBytes, &signals, text);
    switch (read.end) {
    case TReadResult::TEnd::Done:
      break;
    case TReadResult::TEnd::Failed:
      return fail(read.error, read.error);
    case TReadResult::TEnd::TooLong: {
      const std::string message =
          "cannot read " + (file == "-" ? "standard input" : EscapeUserText(file)) +
          ": longer than the " + std::to_string(ScriptMaxBytes) + " bytes a script may have";
      return fail(message, message);
    }
    case TReadResult::TEnd::Interrupted:
      code = signals.ExitCode();
      ReportNotRun("interrupted by " + signals.Name() + " while the scripts were read");
      return false;
    }
    FScripts->emplace_back();
    std::string error;
    if (!ParseScript(std::move(text), file, FScripts->back(), error))
      return fail(EscapeUserText(error), EscapeUserText(error));
  }
  return true;
}

void TRunCommand::ReportNotRun(const std::string& reason) const {
  if (!FReportNotRun)
    return;
  std::string error;
  if (!WriteJunitNotRun(FOptions.junitFile, FFiles, "not run", "the run did not start: " + reason,
                        error))
    PrintError("cannot write the JUnit report " + EscapeUserText(FOptions.junitFile) + ": " +
               error);
}

void TRunCommand::LimitCallsBeforeTheRun(THost& host, TRecorder& recorder) const {
  host.Calls().SetLimit(FOptions.stepTimeoutMs);
  host.Calls().SetHandler([this, &host, &recorder](TCallLimit::TStop stop,
                                                   const std::string& command) {
    const std::string what =
        stop == TCallLimit::TStop::Interrupt
            ? "interrupted by " + host.InterruptName() + " during " + EscapeServerText(command)
            : "no answer from the card within " +
                  FormatSeconds(static_cast<double>(FOptions.stepTimeoutMs) / 1000) + " to " +
                  EscapeServerText(command);
    PrintError(what + " before the first step (the call still runs)");
    ReportNotRun(what + " before the first step");
    recorder.Abandon(what);
    std::fflush(stdout);
    std::_Exit(FinishStandardOutput(stop == TCallLimit::TStop::Interrupt ? host.InterruptExitCode()
                                                                         : ExitFailed));
  });
}

} // namespace

std::unique_ptr<TCommand> RunCommand() {
  return std::make_unique<TRunCommand>();
}
