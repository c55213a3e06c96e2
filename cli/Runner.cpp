// dulmo run's action: the tool core's step runner on the hosted component,
// each step reported as a line (or a JSON object) on standard output, a
// summary at the end and, when asked, the JUnit report.
#include "cli/CallLimit.h"
#include "cli/Host.h"
#include "cli/JunitFile.h"
#include "cli/Output.h"
#include "cli/Run.h"
#include "component/DulmoC32.h"
#include "core/Exchange.h"
#include "core/Recorder.h"
#include "core/StepRunner.h"
#include "script/Escape.h"

#include <charconv>

namespace {

// Appends ms as printf's "%10.3f ms" does; as FormatMs, a time that would
// show as 0.000 ms in microseconds.
void AppendMs(std::string& line, double ms) {
  const bool micro = ms < MsShownAsMicroseconds;
  char digits[64];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, micro ? ms * 1000 : ms,
                                       std::chars_format::fixed, 3);
  if (ec != std::errc()) {
    line += FormatMs(ms);
    return;
  }
  const auto length = static_cast<std::size_t>(end - digits);
  if (length < 10)
    line.append(10 - length, ' ');
  line.append(digits, length);
  line += micro ? " \u00B5s" : " ms";
}

void AppendNumber(std::string& line, int value) {
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  line.append(digits, ec == std::errc() ? static_cast<std::size_t>(end - digits) : 0);
}

// The runner's host: the component as dulmo hosts it. What is printed
// reaches its reader before the runner waits.
class TDulmoRunHost : public TRunHost {
public:
  TDulmoRunHost(THost& host, TOutput& out) : FHost(host), FOut(out) {}

  TOutcome Send(const std::string& command, const std::vector<uint8_t>& request) override {
    return FExchange.Send(FHost.Card(), command, request);
  }
  void Pump() override { FHost.Pump(); }
  TWaitEnd WaitUntil(Clock::time_point deadline, const std::function<bool()>& done) override {
    FOut.Flush();
    return Ended(FHost.WaitUntil(deadline, done));
  }
  TWaitEnd Sleep(std::chrono::milliseconds time) override {
    FOut.Flush();
    return Ended(FHost.Sleep(time));
  }
  bool Interrupted() const override { return FHost.Interrupted(); }
  std::string InterruptName() const override { return FHost.InterruptName(); }
  void LimitCalls(int64_t ms) override { FHost.Calls().SetLimit(ms); }

private:
  static TWaitEnd Ended(THost::TWaitEnd end) {
    return end == THost::TWaitEnd::Done      ? TWaitEnd::Done
           : end == THost::TWaitEnd::Timeout ? TWaitEnd::Timeout
                                             : TWaitEnd::Interrupted;
  }

  THost& FHost;
  TOutput& FOut;
  TExchange FExchange;
};

// Each step as a line ("PASS      0.412 ms  s.dls:3  Card,Echo, 01 [2/10]"),
// or a JSON object, and the summary.
class TDulmoReporter : public TRunReporter {
public:
  TDulmoReporter(TOutput& out, bool verbose) : FOut(out), FVerbose(verbose) {}

  void Step(const TStepReport& report) override {
    if (FOut.Json())
      FOut.Object(StepJson(report));
    else
      StepLine(report);
    FOut.FlushNowAndThen(report.end);
  }

  void Summary(const TRunSummary& summary) override;

private:
  nlohmann::ordered_json StepJson(const TStepReport& report) const {
    const bool failed = !report.failure.empty();
    nlohmann::ordered_json object = {{"status", failed ? "fail" : "pass"},
                                     {"file", report.script},
                                     {"line", report.step.line},
                                     {"step", report.step.Shown()},
                                     {"ms", report.ms}};
    if (!report.iteration.empty())
      object["iteration"] = report.iteration;
    if (failed)
      object["failure"] = report.failure;
    if (FVerbose && report.step.kind == TStep::Kind::Command)
      object["exchanges"] = report.exchanges;
    return object;
  }

  // Built in one reused buffer.
  void StepLine(const TStepReport& report) {
    const bool failed = !report.failure.empty();
    std::string& line = FLine;
    line.clear();
    line += failed ? "FAIL " : "PASS ";
    AppendMs(line, report.ms);
    line += "  ";
    line += report.script;
    line += ':';
    AppendNumber(line, report.step.line);
    line += "  ";
    line += report.step.Shown();
    if (!report.iteration.empty()) {
      line += " [";
      line += report.iteration;
      line += ']';
    }
    if (failed) {
      line += ": ";
      line += report.failure;
    }
    FOut.Line(line);
    for (const std::string& exchange : report.exchanges)
      FOut.Line("      " + exchange);
  }

  TOutput& FOut;
  const bool FVerbose;
  std::string FLine; // the step line being built
};

void TDulmoReporter::Summary(const TRunSummary& summary) {
  if (!summary.stepless.empty())
    PrintError(summary.stepless);
  const std::size_t steps = summary.passed + summary.failed;
  if (FOut.Json()) {
    nlohmann::ordered_json object = {{"steps", steps},
                                     {"passed", summary.passed},
                                     {"failed", summary.failed},
                                     {"seconds", summary.ms / 1000},
                                     {"time", TimeStatsJson(summary.commandTimes)}};
    if (!summary.stopped.empty())
      object["stopped"] = summary.stopped;
    if (!summary.stoppedAt.empty())
      object["stopped_at"] = summary.stoppedAt;
    FOut.Object({{"summary", object}});
  } else {
    // In the steps' units.
    FOut.Line(std::to_string(steps) + (steps == 1 ? " step: " : " steps: ") +
              std::to_string(summary.passed) + " passed, " + std::to_string(summary.failed) +
              " failed, in " + FormatMs(summary.ms) +
              (!summary.stopped.empty() ? " (" + summary.stopped + ")" : ""));
    if (summary.commandTimes.Count() > 0)
      FOut.Line("time per command: " + summary.commandTimes.Text());
  }
  FOut.Flush();
}

// The exit code of a run that gave result, its report written where one is
// asked for.
int Finish(THost& host, const TRunResult& result, const TRunOptions& options) {
  int code = result.failed > 0 ? ExitFailed : ExitOk;
  if (result.interrupted)
    code = host.InterruptExitCode();
  if (!options.junitFile.empty()) {
    std::string error;
    if (!WriteJunit(options.junitFile, result.suites, error)) {
      PrintError("cannot write the JUnit report " + EscapeUserText(options.junitFile) + ": " +
                 error);
      if (code == ExitOk)
        code = ExitFailed;
    }
  }
  return code;
}

} // namespace

int RunAction(THost& host, TOutput& out, const std::vector<TScript>& scripts,
              const TRunOptions& options) {
  TDulmoRunHost runHost(host, out);
  TDulmoReporter reporter(out, options.verbose);
  TStepRunner runner(
      runHost, reporter,
      {options.stopOnFail, options.verbose, options.stepTimeoutMs, !options.junitFile.empty()});
  host.SetEventSink([&runner](const TCardEventInfo& event) { runner.Heard(event); });
  // At the limit, or at Ctrl-C, of a call that goes on: the step under way
  // and the rest reported, and dulmo ends.
  host.Calls().SetHandler([&](TCallLimit::TStop stop, const std::string& command) {
    const TStepRunner::TGivenUp given =
        runner.GiveUp(stop == TCallLimit::TStop::Interrupt, command);
    const int code = Finish(host, given.result, options);
    if (TRecorder* recorder = RecorderOf(host.Card()))
      recorder->Abandon(given.ending);
    // The component is still in the call given up on: neither it nor the
    // library is closed, and dulmo does not wait for the card.
    EndWithCallUnderWay(out, code);
  });
  const TRunResult result = runner.Run(scripts);
  host.Calls().SetHandler(nullptr);
  host.Calls().SetLimit(0);
  host.SetEventSink(nullptr);
  return Finish(host, result, options);
}
