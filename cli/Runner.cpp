// dulmo run: the steps of each script in order, one line per step, a
// summary at the end and, when asked, a JUnit report.
#include "cli/Actions.h"
#include "cli/Events.h"
#include "cli/Host.h"
#include "cli/Junit.h"
#include "cli/Output.h"
#include "cli/Show.h"
#include "component/DulmoC32.h"

#include <algorithm>
#include <deque>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t TransferSize = 32000;
constexpr std::size_t LibrarySlack = 4096;
// Events kept for a wait; the oldest go first beyond this.
constexpr std::size_t MaxKeptEvents = 100000;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

class TRunner {
public:
  TRunner(THost& host, TOutput& out, const TRunOptions& options)
      : FHost(host), FOut(out), FOptions(options), FBuffer(TransferSize + LibrarySlack, 0) {
    FHost.SetEventSink([this](const TCardEventInfo& event) {
      if (FEvents.size() >= MaxKeptEvents)
        FEvents.pop_front();
      FEvents.push_back(event);
    });
  }
  ~TRunner() { FHost.SetEventSink(nullptr); }

  int Run(const std::vector<TScript>& scripts);

private:
  // False once the run is to stop: interrupted, or a failure with
  // --stop-on-fail.
  bool RunSteps(const std::vector<TStep>& steps, const std::string& iteration);
  void RunCommand(const TStep& step, const std::string& iteration);
  void RunWait(const TStep& step, const std::string& iteration);
  void Report(const TStep& step, const std::string& iteration, double ms,
              const std::string& failure);
  bool Stopping() const { return FHost.Interrupted() || (FOptions.stopOnFail && FFailed > 0); }
  void Summary(double ms);

  THost& FHost;
  TOutput& FOut;
  const TRunOptions& FOptions;
  std::vector<uint8_t> FBuffer;
  std::deque<TCardEventInfo> FEvents;
  std::vector<TSuiteResult> FSuites;
  TTimeStats FCommandTimes;
  std::size_t FPassed = 0;
  std::size_t FFailed = 0;
};

int TRunner::Run(const std::vector<TScript>& scripts) {
  const auto t0 = Clock::now();
  for (const TScript& script : scripts) {
    TSuiteResult suite;
    suite.name = script.name == "-" ? "stdin" : ShowUserText(script.name);
    suite.started = std::chrono::system_clock::now();
    FSuites.push_back(std::move(suite));
    const auto s0 = Clock::now();
    const bool goOn = RunSteps(script.steps, "");
    FSuites.back().ms = MsSince(s0);
    if (!goOn)
      break;
  }
  FHost.Pump();
  Summary(MsSince(t0));
  int code = FFailed > 0 ? ExitFailed : ExitOk;
  if (FHost.Interrupted())
    code = FHost.InterruptExitCode();
  if (!FOptions.junitFile.empty()) {
    std::string error;
    if (!WriteJunit(FOptions.junitFile, FSuites, error)) {
      PrintError(error);
      if (code == ExitOk)
        code = ExitFailed;
    }
  }
  return code;
}

bool TRunner::RunSteps(const std::vector<TStep>& steps, const std::string& iteration) {
  for (const TStep& step : steps) {
    if (Stopping())
      return false;
    switch (step.kind) {
    case TStep::Kind::Command:
      RunCommand(step, iteration);
      break;
    case TStep::Kind::Wait:
      RunWait(step, iteration);
      break;
    case TStep::Kind::Sleep:
      FOut.Flush();
      FHost.Sleep(std::chrono::milliseconds(step.milliseconds));
      break;
    case TStep::Kind::Repeat:
      for (uint32_t i = 1; i <= step.count; ++i) {
        const std::string label = std::to_string(i) + "/" + std::to_string(step.count);
        if (!RunSteps(step.body, iteration.empty() ? label : iteration + " " + label))
          return false;
      }
      break;
    }
  }
  return !Stopping();
}

void TRunner::RunCommand(const TStep& step, const std::string& iteration) {
  // A wait looks at the events that come from here on.
  FHost.Pump();
  FEvents.clear();
  TSmartCard& card = FHost.Card();
  std::copy(step.request.begin(), step.request.end(), FBuffer.begin());
  TOutcome outcome;
  const auto t0 = Clock::now();
  try {
    const int32_t length =
        card.ExecCommand(step.command, FBuffer.data(), static_cast<int32_t>(step.request.size()),
                         FBuffer.data(), TransferSize);
    outcome.length = static_cast<std::size_t>(length);
  } catch (const Exception& e) {
    outcome.failed = true;
    outcome.code = card.LastResult() > 0 ? card.LastResult() : 0;
    outcome.errorText = e.Message();
  }
  const double ms = MsSince(t0);
  FCommandTimes.Add(ms);
  outcome.bytes = FBuffer.data();
  Report(step, iteration, ms, Judge(step.expect, outcome));
}

void TRunner::RunWait(const TStep& step, const std::string& iteration) {
  const auto t0 = Clock::now();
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
  if (end == THost::TWaitEnd::Interrupted)
    return; // not judged: the wait was cut short
  std::string failure;
  if (end == THost::TWaitEnd::Timeout) {
    FEvents.clear();
    failure = "no " + DescribeFilter(step.event) + " within " +
              FormatSeconds(static_cast<double>(step.milliseconds) / 1000);
  }
  Report(step, iteration, MsSince(t0), failure);
}

void TRunner::Report(const TStep& step, const std::string& iteration, double ms,
                     const std::string& failure) {
  TSuiteResult& suite = FSuites.back();
  const std::string source = iteration.empty() ? step.shown : step.shown + " [" + iteration + "]";
  const bool failed = !failure.empty();
  (failed ? FFailed : FPassed) += 1;
  if (!FOptions.junitFile.empty())
    suite.cases.push_back(
        {step.line, "line " + std::to_string(step.line) + ": " + source, ms, failed, failure});
  if (FOut.Json()) {
    nlohmann::ordered_json object = {{"status", failed ? "fail" : "pass"},
                                     {"file", suite.name},
                                     {"line", step.line},
                                     {"step", step.shown},
                                     {"ms", ms}};
    if (!iteration.empty())
      object["iteration"] = iteration;
    if (failed)
      object["failure"] = failure;
    FOut.Object(object);
  } else {
    char time[32];
    std::snprintf(time, sizeof time, "%10.3f ms", ms);
    FOut.Line(std::string(failed ? "FAIL " : "PASS ") + time + "  " + suite.name + ":" +
              std::to_string(step.line) + "  " + source + (failed ? ": " + failure : ""));
  }
  FOut.FlushNowAndThen();
}

void TRunner::Summary(double ms) {
  const std::size_t steps = FPassed + FFailed;
  const char* stop = FHost.Interrupted()                  ? "interrupted"
                     : FOptions.stopOnFail && FFailed > 0 ? "stopped at the first failure"
                                                          : "";
  if (FOut.Json()) {
    nlohmann::ordered_json summary = {{"steps", steps},
                                      {"passed", FPassed},
                                      {"failed", FFailed},
                                      {"seconds", ms / 1000},
                                      {"time", FCommandTimes.Json()}};
    if (*stop != '\0')
      summary["stopped"] = stop;
    FOut.Object({{"summary", summary}});
  } else {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f s", ms / 1000);
    FOut.Line(std::to_string(steps) + " steps: " + std::to_string(FPassed) + " passed, " +
              std::to_string(FFailed) + " failed, in " + seconds +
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
