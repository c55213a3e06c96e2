// dulmo run: the steps of each script in order, one line per step, a
// summary at the end and, when asked, a JUnit report.
#include "cli/CallLimit.h"
#include "cli/CallWorker.h"
#include "cli/Events.h"
#include "cli/Explain.h"
#include "cli/Host.h"
#include "cli/JunitFile.h"
#include "cli/Output.h"
#include "cli/Run.h"
#include "cli/RunPlace.h"
#include "core/Exchange.h"
#include "core/Recorder.h"
#include "script/Escape.h"

#include <algorithm>
#include <charconv>
#include <deque>

namespace {

using Clock = std::chrono::steady_clock;
// Events kept for a wait; the oldest go first beyond this.
constexpr std::size_t MaxKeptEvents = 100000;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double MsSince(Clock::time_point t0) {
  return Ms(Clock::now() - t0);
}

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

class TRunner {
public:
  TRunner(THost& host, TOutput& out, const TRunOptions& options)
      : FHost(host), FOut(out), FOptions(options) {
    FHost.SetEventSink([this](const TCardEventInfo& event) {
      if (FEvents.size() >= MaxKeptEvents)
        FEvents.pop_front();
      FEvents.push_back(event);
    });
    FHost.Calls().SetHandler(
        [this](TCallLimit::TStop stop, const std::string& command) { GiveUp(stop, command); });
  }
  ~TRunner() {
    FHost.Calls().SetHandler(nullptr);
    FHost.Calls().SetLimit(0);
    FHost.SetEventSink(nullptr);
  }

  int Run(const std::vector<TScript>& scripts);

private:
  // How the run stopped before its end.
  enum class TStop { None, Interrupt, Failure, Limit };

  // A testcase that is no step judged: the place where an interrupt
  // stopped the run, or a script that did not run.
  // name: the testcase's name where there is no step.
  void Mark(TCaseResult::TStatus status, const TStep* step, const std::string& iteration,
            const char* name, const std::string& message, double ms = 0);
  // Marks the step at which an interrupt stopped the run, once; started:
  // it had run for ms.
  void MarkInterrupted(const TStep* step, const std::string& iteration, bool started,
                       double ms = 0);
  // Marks every step of the script under way that did not run, once (the
  // scripts after it are marked by Close); fromCurrent: the step under way
  // did not run either.
  void MarkNotRun(bool fromCurrent);
  std::string InterruptText() const;
  std::string StopText() const;
  // False where the run stopped before one of the steps: interrupted, or a
  // failure with --stop-on-fail.
  bool RunSteps(const std::vector<TStep>& steps, const std::string& iteration,
                const TStep* repeat = nullptr, uint64_t round = 0);
  void RunCommand(const TStep& step, const std::string& iteration);
  void RunWait(const TStep& step, const std::string& iteration);
  // A step that ran from t0 to t1.
  void Report(const TStep& step, const std::string& iteration, Clock::time_point t0,
              Clock::time_point t1, const std::string& failure);
  bool Stopping() const { return FHost.Interrupted() || (FOptions.stopOnFail && FFailed > 0); }
  // At the limit, or at Ctrl-C, of a call that goes on: reports the step
  // under way and the rest, and ends dulmo.
  [[noreturn]] void GiveUp(TCallLimit::TStop stop, const std::string& command);
  // The scripts not come to, the summary and the report; the exit code.
  int Close(double ms);
  void Summary(double ms);

  THost& FHost;
  TOutput& FOut;
  const TRunOptions& FOptions;
  TExchange FExchange;
  std::deque<TCardEventInfo> FEvents;
  const std::vector<TScript>* FScripts = nullptr;
  std::size_t FNextScript = 0; // the first script not begun
  std::vector<TSuiteResult> FSuites;
  std::vector<TRunFrame> FFrames; // where the run is
  TTimeStats FCommandTimes;
  std::size_t FPassed = 0;
  std::size_t FFailed = 0;
  bool FInterruptMarked = false;
  bool FNotRunMarked = false;
  TStop FStop = TStop::None;
  std::string FStopAt; // "s.dls:3", where the run stopped
  std::string FLine;   // the step line being built
  // The time limit of command steps: --step-timeout, changed by a script's
  // timeout lines until the script ends.
  int64_t FLimitMs = 0;
  Clock::time_point FRunStart;
  Clock::time_point FSuiteStart;
  Clock::time_point FStepStart;    // of a step with a limit
  bool FSending = false;           // the step's own command is under way
  std::vector<std::string> FChain; // -v: the exchanges of the step reported
};

int TRunner::Run(const std::vector<TScript>& scripts) {
  FScripts = &scripts;
  FRunStart = Clock::now();
  while (FNextScript < scripts.size() && !Stopping()) {
    const TScript& script = scripts[FNextScript++];
    FSuites.push_back({JunitSuiteName(script.name), std::chrono::system_clock::now(), 0, {}});
    FLimitMs = FOptions.stepTimeoutMs;
    FHost.Calls().SetLimit(FLimitMs);
    FSuiteStart = Clock::now();
    const bool goOn = RunSteps(script.steps, "");
    FSuites.back().ms = MsSince(FSuiteStart);
    if (!goOn)
      break;
  }
  FHost.Pump();
  return Close(MsSince(FRunStart));
}

int TRunner::Close(double ms) {
  const std::vector<TScript>& scripts = *FScripts;
  // The scripts the run did not come to: the first of them holds the
  // interrupt where no step did, the others are skipped.
  for (; FNextScript < scripts.size(); ++FNextScript) {
    FSuites.push_back(
        {JunitSuiteName(scripts[FNextScript].name), std::chrono::system_clock::now(), 0, {}});
    if (FHost.Interrupted() && !FInterruptMarked) {
      FInterruptMarked = true;
      Mark(TCaseResult::TStatus::Error, nullptr, "", "not run",
           InterruptText() + " before this script: it and the scripts after it did not run");
    } else {
      Mark(TCaseResult::TStatus::Skipped, nullptr, "", "not run", StopText());
    }
  }
  if (FHost.Interrupted())
    MarkInterrupted(nullptr, "", false);
  Summary(ms);
  int code = FFailed > 0 ? ExitFailed : ExitOk;
  if (FHost.Interrupted())
    code = FHost.InterruptExitCode();
  if (!FOptions.junitFile.empty()) {
    std::string error;
    if (!WriteJunit(FOptions.junitFile, FSuites, error)) {
      PrintError("cannot write the JUnit report " + EscapeUserText(FOptions.junitFile) + ": " +
                 error);
      if (code == ExitOk)
        code = ExitFailed;
    }
  }
  return code;
}

bool TRunner::RunSteps(const std::vector<TStep>& steps, const std::string& iteration,
                       const TStep* repeat, uint64_t round) {
  const TRunFramed framed(FFrames, {&steps, 0, iteration, repeat, round});
  for (std::size_t i = 0; i < steps.size(); ++i) {
    FFrames.back().index = i;
    const TStep& step = steps[i];
    if (Stopping()) {
      if (FHost.Interrupted()) {
        FStop = TStop::Interrupt;
        MarkInterrupted(&step, iteration, false);
      } else {
        MarkNotRun(true);
      }
      return false;
    }
    switch (step.kind) {
    case TStep::Kind::Command:
      RunCommand(step, iteration);
      break;
    case TStep::Kind::Wait:
      RunWait(step, iteration);
      break;
    case TStep::Kind::Sleep:
      FStepStart = Clock::now();
      FOut.Flush();
      FHost.Sleep(std::chrono::milliseconds(step.milliseconds));
      break;
    case TStep::Kind::Timeout:
      FLimitMs = step.milliseconds;
      FHost.Calls().SetLimit(FLimitMs);
      break;
    case TStep::Kind::Repeat:
      // Each round's first step sees a stop; a block without steps has
      // nothing to repeat. Counted wider than the count, which can then
      // never wrap it.
      for (uint64_t r = 1; r <= step.count && !step.body.empty(); ++r) {
        const std::string label = std::to_string(r) + "/" + std::to_string(step.count);
        if (!RunSteps(step.body, JoinedRounds(iteration, label), &step, r))
          return false;
      }
      break;
    }
  }
  // A stop that comes now shows at the next step, or before the next script.
  return true;
}

void TRunner::RunCommand(const TStep& step, const std::string& iteration) {
  // The clock is read for a step with a limit only: each reading costs.
  if (FLimitMs > 0)
    FStepStart = Clock::now();
  // A wait looks at the events that come from here on.
  FHost.Pump();
  FEvents.clear();
  // With a limit, a call that has no answer in time does not come back
  // (GiveUp).
  FSending = true;
  const TOutcome sent = FExchange.Send(FHost.Card(), step.command, step.request);
  FSending = false;
  FCommandTimes.Add(sent.Ms());
  const std::string failure = Judge(step.expect, sent, step.command, step.request);
  if (FOptions.verbose)
    FChain = ChainLines(FHost, step.command);
  Report(step, iteration, sent.start, sent.end, failure);
  FChain.clear();
}

void TRunner::RunWait(const TStep& step, const std::string& iteration) {
  const auto t0 = Clock::now();
  FStepStart = t0;
  const auto found = [this, &step] {
    const auto match = std::find_if(FEvents.begin(), FEvents.end(), [&step](const auto& event) {
      return FilterMatches(step.event, event);
    });
    if (match == FEvents.end())
      return false;
    FEvents.erase(FEvents.begin(), match + 1);
    return true;
  };
  FOut.Flush();
  const THost::TWaitEnd end =
      FHost.WaitUntil(t0 + std::chrono::milliseconds(step.milliseconds), found);
  if (end == THost::TWaitEnd::Interrupted) {
    FStop = TStop::Interrupt;
    MarkInterrupted(&step, iteration, true, MsSince(t0)); // not judged: cut short
    return;
  }
  std::string failure;
  if (end == THost::TWaitEnd::Timeout) {
    FEvents.clear();
    failure = "no " + DescribeFilter(step.event) + " within " +
              FormatSeconds(static_cast<double>(step.milliseconds) / 1000);
  }
  Report(step, iteration, t0, Clock::now(), failure);
}

void TRunner::GiveUp(TCallLimit::TStop stop, const std::string& command) {
  const TRunFrame* frame = FFrames.empty() ? nullptr : &FFrames.back();
  const TStep* step = frame != nullptr ? &(*frame->steps)[frame->index] : nullptr;
  const std::string iteration = frame != nullptr ? frame->iteration : "";
  const Clock::time_point now = Clock::now();
  const std::string limit = FormatSeconds(static_cast<double>(FLimitMs) / 1000);
  std::string ending;
  if (stop == TCallLimit::TStop::Interrupt) {
    FStop = TStop::Interrupt;
    MarkInterrupted(step, iteration, true, step != nullptr ? Ms(now - FStepStart) : 0);
    ending = InterruptText() + " during a call";
  } else {
    FStop = TStop::Limit;
    if (step != nullptr)
      FStopAt = FSuites.back().name + ":" + std::to_string(step->line);
    // The step's own call, or one the tool made by itself meanwhile.
    const std::string call =
        FSending ? std::string() : " to " + EscapeServerText(command) + " (dulmo's own call)";
    const std::string failure = "no answer from the card within " + limit + call +
                                " (the call still runs: the run stops here)";
    if (step != nullptr) {
      Report(*step, iteration, FStepStart, now, failure);
    } else {
      ++FFailed;
      Mark(TCaseResult::TStatus::Failed, nullptr, "", "after the last step", failure);
      PrintError(failure);
    }
    MarkNotRun(false);
    ending = "no answer from the card within " + limit + call;
  }
  if (!FStopAt.empty())
    ending += ": the run stopped at " + FStopAt;
  if (!FSuites.empty())
    FSuites.back().ms = Ms(now - FSuiteStart);
  const int code = Close(Ms(now - FRunStart));
  if (TRecorder* recorder = RecorderOf(FHost.Card()))
    recorder->Abandon(ending);
  // The component is still in the call given up on: neither it nor the
  // library is closed, and dulmo does not wait for the card.
  EndWithCallUnderWay(FOut, code);
}

void TRunner::Report(const TStep& step, const std::string& iteration, Clock::time_point t0,
                     Clock::time_point t1, const std::string& failure) {
  const double ms = Ms(t1 - t0);
  TSuiteResult& suite = FSuites.back();
  const bool failed = !failure.empty();
  (failed ? FFailed : FPassed) += 1;
  if (failed && FOptions.stopOnFail && FStopAt.empty()) {
    FStop = TStop::Failure;
    FStopAt = suite.name + ":" + std::to_string(step.line);
  }
  if (!FOptions.junitFile.empty()) {
    std::string name = "line " + std::to_string(step.line) + ": ";
    name += step.Shown();
    if (!iteration.empty())
      name += " [" + iteration + "]";
    suite.cases.push_back({step.line, std::move(name), ms,
                           failed ? TCaseResult::TStatus::Failed : TCaseResult::TStatus::Passed,
                           failure, ""});
  }
  if (FOut.Json()) {
    nlohmann::ordered_json object = {{"status", failed ? "fail" : "pass"},
                                     {"file", suite.name},
                                     {"line", step.line},
                                     {"step", step.Shown()},
                                     {"ms", ms}};
    if (!iteration.empty())
      object["iteration"] = iteration;
    if (failed)
      object["failure"] = failure;
    if (FOptions.verbose && step.kind == TStep::Kind::Command)
      object["exchanges"] = FChain;
    FOut.Object(object);
  } else {
    // "PASS      0.412 ms  s.dls:3  Card,Echo, 01 [2/10]", built in one
    // reused buffer.
    std::string& line = FLine;
    line.clear();
    line += failed ? "FAIL " : "PASS ";
    AppendMs(line, ms);
    line += "  ";
    line += suite.name;
    line += ':';
    AppendNumber(line, step.line);
    line += "  ";
    line += step.Shown();
    if (!iteration.empty()) {
      line += " [";
      line += iteration;
      line += ']';
    }
    if (failed) {
      line += ": ";
      line += failure;
    }
    FOut.Line(line);
    for (const std::string& exchange : FChain)
      FOut.Line("      " + exchange);
  }
  FOut.FlushNowAndThen(t1);
}

std::string TRunner::InterruptText() const {
  return "interrupted by " + FHost.InterruptName();
}

std::string TRunner::StopText() const {
  if (FHost.Interrupted())
    return InterruptText();
  std::string text = FStop == TStop::Limit ? "the run stopped: a step had no answer from the card"
                                           : "the run stopped at the first failure";
  if (!FStopAt.empty())
    text += " (at " + FStopAt + ")";
  return text;
}

void TRunner::MarkNotRun(bool fromCurrent) {
  if (FNotRunMarked || FOptions.junitFile.empty())
    return;
  FNotRunMarked = true;
  const std::string message = StopText();
  ForEachStepNotRun(FFrames, fromCurrent, [&](const TStep& step, const std::string& iteration) {
    Mark(TCaseResult::TStatus::Skipped, &step, iteration, "", message);
  });
}

void TRunner::Mark(TCaseResult::TStatus status, const TStep* step, const std::string& iteration,
                   const char* name, const std::string& message, double ms) {
  if (FOptions.junitFile.empty() || FSuites.empty())
    return;
  TCaseResult result;
  result.ms = ms;
  result.status = status;
  result.message = message;
  if (status == TCaseResult::TStatus::Error)
    result.type = "interrupted";
  if (step == nullptr) {
    result.name = name;
  } else {
    result.line = step->line;
    result.name = "line " + std::to_string(step->line) + ": " + std::string(step->Shown());
    if (!iteration.empty())
      result.name += " [" + iteration + "]";
  }
  FSuites.back().cases.push_back(std::move(result));
}

void TRunner::MarkInterrupted(const TStep* step, const std::string& iteration, bool started,
                              double ms) {
  if (FInterruptMarked)
    return;
  FInterruptMarked = true;
  std::string message = InterruptText();
  if (step == nullptr)
    message += " after the last step";
  else if (started)
    message += " during this step: it and the steps after it did not finish";
  else
    message += " before this step: it and the steps after it did not run";
  Mark(TCaseResult::TStatus::Error, step, iteration, "interrupted", message, ms);
}

void TRunner::Summary(double ms) {
  const std::size_t steps = FPassed + FFailed;
  const char* stop = FHost.Interrupted()                  ? "interrupted"
                     : FStop == TStop::Limit              ? "stopped: no answer from the card"
                     : FOptions.stopOnFail && FFailed > 0 ? "stopped at the first failure"
                                                          : "";
  if (FOut.Json()) {
    nlohmann::ordered_json summary = {{"steps", steps},
                                      {"passed", FPassed},
                                      {"failed", FFailed},
                                      {"seconds", ms / 1000},
                                      {"time", TimeStatsJson(FCommandTimes)}};
    if (*stop != '\0')
      summary["stopped"] = stop;
    if (!FStopAt.empty())
      summary["stopped_at"] = FStopAt;
    FOut.Object({{"summary", summary}});
  } else {
    // In the steps' units.
    FOut.Line(std::to_string(steps) + " steps: " + std::to_string(FPassed) + " passed, " +
              std::to_string(FFailed) + " failed, in " + FormatMs(ms) +
              (*stop != '\0' ? std::string(" (") + stop + ")" : ""));
    if (FCommandTimes.Count() > 0)
      FOut.Line("time per command: " + FCommandTimes.Text());
  }
  FOut.Flush();
}

} // namespace

int RunAction(THost& host, TOutput& out, const std::vector<TScript>& scripts,
              const TRunOptions& options) {
  TRunner runner(host, out, options);
  return runner.Run(scripts);
}
