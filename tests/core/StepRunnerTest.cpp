// The step runner over a fake host and a fake reporter: what each kind of
// step reports, how a run stops, the testcases of its report, the limit of
// the calls and a call given up on.
#include "core/StepRunner.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

// Echoes each command's request, or fails it as told; events come with
// the pump or the wait that follows the command named.
class TFakeHost : public TRunHost {
public:
  struct TPosted {
    std::string after; // the command that brings it
    TCardEventInfo event;
  };

  std::map<std::string, int32_t> errors;      // command -> error code
  std::map<std::string, std::string> replies; // command -> reply bytes (else the request)
  std::vector<TPosted> posted;
  std::optional<std::size_t> interruptAfter; // interrupted once this many commands were sent
  bool interruptInWait = false;              // interrupted while it waits for an event
  std::string giveUpAt;                      // the command whose call has no answer in time
  std::size_t giveUpAtPump = 0; // the pump in which one of its own has none (1: the first)
  TStepRunner* runner = nullptr;

  std::vector<std::string> sent;
  std::vector<int64_t> limits;
  std::vector<int64_t> sleeps;

  TOutcome Send(const std::string& command, const std::vector<uint8_t>& request) override {
    sent.push_back(command);
    for (const TPosted& post : posted)
      if (post.after == command)
        FWaiting.push_back(post.event);
    if (interruptAfter && sent.size() >= *interruptAfter)
      FInterrupted = true;
    if (command == giveUpAt)
      throw runner->GiveUp(false, command);
    TOutcome outcome;
    outcome.start = Clock::now();
    if (const auto error = errors.find(command); error != errors.end()) {
      outcome.failed = true;
      outcome.code = error->second;
      outcome.errorText = "no such thing";
    } else {
      const auto reply = replies.find(command);
      FReply = reply != replies.end()
                   ? std::vector<uint8_t>(reply->second.begin(), reply->second.end())
                   : request;
      outcome.bytes = FReply.data();
      outcome.length = FReply.size();
    }
    outcome.end = outcome.start + std::chrono::microseconds(250);
    return outcome;
  }

  void Pump() override {
    if (++FPumps == giveUpAtPump)
      throw runner->GiveUp(false, "Card,Unlock,");
    for (const TCardEventInfo& event : FWaiting)
      runner->Heard(event);
    FWaiting.clear();
  }

  TWaitEnd WaitUntil(Clock::time_point, const std::function<bool()>& done) override {
    Pump();
    if (done())
      return TWaitEnd::Done;
    FInterrupted = FInterrupted || interruptInWait;
    return FInterrupted ? TWaitEnd::Interrupted : TWaitEnd::Timeout;
  }

  TWaitEnd Sleep(std::chrono::milliseconds time) override {
    sleeps.push_back(time.count());
    return TWaitEnd::Timeout;
  }

  bool Interrupted() const override { return FInterrupted; }
  std::string InterruptName() const override { return "Ctrl-C"; }
  void LimitCalls(int64_t ms) override { limits.push_back(ms); }

private:
  std::vector<TCardEventInfo> FWaiting;
  std::vector<uint8_t> FReply;
  bool FInterrupted = false;
  std::size_t FPumps = 0;
};

// Each step as "PASS t.dls:2 [1/2]" or "FAIL t.dls:2: why", and the summary.
class TFakeReporter : public TRunReporter {
public:
  std::vector<std::string> steps;
  std::vector<std::vector<std::string>> exchanges;
  std::vector<std::string> summaries;

  void Step(const TStepReport& report) override {
    std::string line = std::string(report.failure.empty() ? "PASS " : "FAIL ") + report.script +
                       ":" + std::to_string(report.step.line);
    if (!report.iteration.empty())
      line += " [" + report.iteration + "]";
    if (!report.failure.empty())
      line += ": " + report.failure;
    steps.push_back(line);
    exchanges.push_back(report.exchanges);
  }

  void Summary(const TRunSummary& summary) override {
    std::string line =
        std::to_string(summary.passed) + " passed, " + std::to_string(summary.failed) + " failed";
    if (!summary.stopped.empty())
      line += ", " + summary.stopped;
    if (!summary.stoppedAt.empty())
      line += " at " + summary.stoppedAt;
    if (!summary.stepless.empty())
      line += "; " + summary.stepless;
    summaries.push_back(line + "; " + std::to_string(summary.commandTimes.Count()) + " timed");
  }
};

std::vector<TScript> Scripts(const std::vector<std::string>& texts) {
  std::vector<TScript> scripts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    scripts.emplace_back();
    std::string error;
    EXPECT_TRUE(ParseScript(texts[i], i == 0 ? "t.dls" : "u.dls", scripts.back(), error)) << error;
  }
  return scripts;
}

// The testcases of a result: "t.dls: line 2: Card,Echo, 01 = failed: why".
std::vector<std::string> Cases(const TRunResult& result) {
  const char* const status[] = {"passed", "failed", "error", "skipped"};
  std::vector<std::string> cases;
  for (const TSuiteResult& suite : result.suites)
    for (const TCaseResult& c : suite.cases)
      cases.push_back(suite.name + ": " + c.name + " = " + status[static_cast<int>(c.status)] +
                      (c.message.empty() ? "" : ": " + c.message));
  return cases;
}

struct TRunCase {
  const char* what;
  std::vector<std::string> scripts;
  std::function<void(TFakeHost&)> setUp;
  TStepRunOptions options;
  std::vector<std::string> steps;
  std::string summary;
};

const TRunCase RunCases[] = {
    {"replies judged against what is expected",
     {"Card,Echo, 01 02 -> 01 02\nCard,Echo, 01 -> 02\nCard,Echo, 05\nDevice,Select,9 -> error 4\n"
      "Device,Select,9 -> 90 00\n"},
     [](TFakeHost& host) { host.errors["Device,Select,9"] = 4; },
     {},
     {"PASS t.dls:1", "FAIL t.dls:2: got [01], expected 02", "PASS t.dls:3", "PASS t.dls:4",
      "FAIL t.dls:5: got error 4 \"no such thing\", expected 90 00"},
     "3 passed, 2 failed; 5 timed"},
    {"a wait finds the event that came after the command before it",
     {"Card,Insert,1\nwait CardActive 1 5s\nwait CardActive 5s\n"},
     [](TFakeHost& host) {
       host.posted = {{"Card,Insert,1", {TEventKind::CardDetect, 1, 0, {}}},
                      {"Card,Insert,1", {TEventKind::CardActive, 1, 0, {}}}};
     },
     {},
     {"PASS t.dls:1", "PASS t.dls:2", "FAIL t.dls:3: no CardActive within 5 s"},
     "2 passed, 1 failed; 1 timed"},
    {"an event that came before the command does not count for the wait after it",
     {"Card,Insert,1\nCard,Echo,\nwait CardActive 1 100ms\n"},
     [](TFakeHost& host) {
       host.posted = {{"Card,Insert,1", {TEventKind::CardActive, 1, 0, {}}}};
     },
     {},
     {"PASS t.dls:1", "PASS t.dls:2", "FAIL t.dls:3: no CardActive on device 1 within 0.1 s"},
     "2 passed, 1 failed; 2 timed"},
    {"repeated blocks report their rounds; an empty one runs nothing",
     {"repeat 2\n  Card,Echo, 01 -> 01\n  repeat 2\n    Card,Echo,\n  end\nend\nrepeat 3\nend\n"},
     nullptr,
     {},
     {"PASS t.dls:2 [1/2]", "PASS t.dls:4 [1/2 1/2]", "PASS t.dls:4 [1/2 2/2]",
      "PASS t.dls:2 [2/2]", "PASS t.dls:4 [2/2 1/2]", "PASS t.dls:4 [2/2 2/2]"},
     "6 passed, 0 failed; 6 timed"},
    {"the first failure stops the run where asked, the scripts after it too",
     {"Card,Echo, 01 -> 02\nCard,Echo, 01 -> 01\n", "Card,Echo,\n"},
     nullptr,
     {true, false, 0, false},
     {"FAIL t.dls:1: got [01], expected 02"},
     "0 passed, 1 failed, stopped at the first failure at t.dls:1; 1 timed"},
    {"an interrupt stops the run before the next step",
     {"Card,Echo, 01\nCard,Echo, 02\n", "Card,Echo,\n"},
     [](TFakeHost& host) { host.interruptAfter = 1; },
     {},
     {"PASS t.dls:1"},
     "1 passed, 0 failed, interrupted; 1 timed"},
    {"an interrupt ends a wait, which is not judged",
     {"wait CardActive 30s\nCard,Echo,\n"},
     [](TFakeHost& host) { host.interruptInWait = true; },
     {},
     {},
     "0 passed, 0 failed, interrupted; 0 timed"},
};

TEST(StepRunner, ReportsEachStepAndTheSummary) {
  for (const TRunCase& c : RunCases) {
    TFakeHost host;
    if (c.setUp)
      c.setUp(host);
    TFakeReporter reporter;
    TStepRunner runner(host, reporter, c.options);
    host.runner = &runner;
    const std::vector<TScript> scripts = Scripts(c.scripts);
    const TRunResult result = runner.Run(scripts);
    EXPECT_EQ(reporter.steps, c.steps) << c.what;
    ASSERT_EQ(reporter.summaries.size(), 1u) << c.what;
    EXPECT_EQ(reporter.summaries[0], c.summary) << c.what;
    EXPECT_EQ(result.passed + result.failed, c.steps.size()) << c.what;
    EXPECT_EQ(result.suites.size(), c.scripts.size()) << c.what; // every script, run or not
    for (const TSuiteResult& suite : result.suites)
      EXPECT_TRUE(suite.cases.empty()) << c.what; // none asked for
  }
}

TEST(StepRunner, TheReportHoldsEveryStepAndSaysWhyTheRestDidNotRun) {
  TFakeHost host;
  host.interruptAfter = 2;
  TFakeReporter reporter;
  TStepRunner runner(host, reporter, {false, false, 0, true});
  host.runner = &runner;
  const std::vector<TScript> scripts =
      Scripts({"Card,Echo, 01 -> 02\nrepeat 2\n  Card,Echo, 01\nend\n", "Card,Echo,\n"});
  const TRunResult result = runner.Run(scripts);
  EXPECT_TRUE(result.interrupted);
  EXPECT_EQ(Cases(result),
            (std::vector<std::string>{
                "t.dls: line 1: Card,Echo, 01 = failed: got [01], expected 02",
                "t.dls: line 3: Card,Echo, 01 [1/2] = passed",
                "t.dls: line 3: Card,Echo, 01 [2/2] = error: interrupted by Ctrl-C before this "
                "step: it and the steps after it did not run",
                "u.dls: not run = skipped: interrupted by Ctrl-C"}));
}

TEST(StepRunner, StepsThatDoNotRunAfterAFailureAreSkippedInTheReport) {
  TFakeHost host;
  TFakeReporter reporter;
  TStepRunner runner(host, reporter, {true, false, 0, true});
  host.runner = &runner;
  const std::vector<TScript> scripts =
      Scripts({"Card,Echo, 01 -> 02\nwait CardActive 1s\nsleep 1s\n", "Card,Echo,\n"});
  const TRunResult result = runner.Run(scripts);
  const std::string why = "the run stopped at the first failure (at t.dls:1)";
  EXPECT_EQ(Cases(result), (std::vector<std::string>{
                               "t.dls: line 1: Card,Echo, 01 = failed: got [01], expected 02",
                               "t.dls: line 2: wait CardActive 1s = skipped: " + why,
                               "u.dls: not run = skipped: " + why}));
}

TEST(StepRunner, TimeLimitsPauseAndTheExchangesOfAnApdu) {
  TFakeHost host;
  host.replies["Card,Apdu,"] = std::string("\x90\x00", 2);
  host.replies["Card,Trace,"] = "> 00 A4 00 0C\n\n< 90 00\n";
  TFakeReporter reporter;
  TStepRunner runner(host, reporter, {false, true, 3000, false});
  host.runner = &runner;
  const std::vector<TScript> scripts = Scripts(
      {"Card,Apdu, 00 A4 00 0C -> 90 00\ntimeout 5s\nsleep 20ms\nCard,Echo, 01\n", "Card,Echo,\n"});
  runner.Run(scripts);
  // Each script starts with the run's limit; a timeout line changes it.
  EXPECT_EQ(host.limits, (std::vector<int64_t>{3000, 5000, 3000}));
  EXPECT_EQ(host.sleeps, (std::vector<int64_t>{20}));
  // The trace is asked after a command whose reply ends in a status word only.
  EXPECT_EQ(host.sent,
            (std::vector<std::string>{"Card,Apdu,", "Card,Trace,", "Card,Echo,", "Card,Echo,"}));
  ASSERT_EQ(reporter.exchanges.size(), 3u);
  EXPECT_EQ(reporter.exchanges[0], (std::vector<std::string>{"> 00 A4 00 0C", "< 90 00"}));
  EXPECT_TRUE(reporter.exchanges[1].empty());
}

TEST(StepRunner, ACallGivenUpOnReportsItsStepAndMarksTheRest) {
  TFakeHost host;
  host.giveUpAt = "Card,Slow,";
  TFakeReporter reporter;
  TStepRunner runner(host, reporter, {false, false, 5000, true});
  host.runner = &runner;
  const std::vector<TScript> scripts =
      Scripts({"Card,Echo,\nrepeat 2\n  Card,Slow,\n  Card,Echo,\nend\n", "Card,Echo,\n"});
  try {
    runner.Run(scripts);
    FAIL() << "the call came back";
  } catch (const TStepRunner::TGivenUp& given) {
    const std::string failure =
        "no answer from the card within 5 s (the call still runs: the run stops here)";
    EXPECT_EQ(reporter.steps,
              (std::vector<std::string>{"PASS t.dls:1", "FAIL t.dls:3 [1/2]: " + failure}));
    EXPECT_EQ(reporter.summaries,
              (std::vector<std::string>{
                  "1 passed, 1 failed, stopped: no answer from the card at t.dls:3; 1 timed"}));
    EXPECT_EQ(given.ending, "no answer from the card within 5 s: the run stopped at t.dls:3");
    const std::string why = "the run stopped: a step had no answer from the card (at t.dls:3)";
    EXPECT_EQ(Cases(given.result),
              (std::vector<std::string>{"t.dls: line 1: Card,Echo, = passed",
                                        "t.dls: line 3: Card,Slow, [1/2] = failed: " + failure,
                                        "t.dls: line 4: Card,Echo, [1/2] = skipped: " + why,
                                        "t.dls: line 3: Card,Slow, [2/2] = skipped: " + why,
                                        "t.dls: line 4: Card,Echo, [2/2] = skipped: " + why,
                                        "u.dls: not run = skipped: " + why}));
  }
}

TEST(StepRunner, ACallOfTheToolsOwnGivenUpOnAfterTheLastStepIsSaid) {
  TFakeHost host;
  host.giveUpAtPump = 2; // the component's unlock in the pump after the last step
  TFakeReporter reporter;
  TStepRunner runner(host, reporter, {false, false, 5000, true});
  host.runner = &runner;
  const std::vector<TScript> scripts = Scripts({"Card,Echo,\n"});
  try {
    runner.Run(scripts);
    FAIL() << "the call came back";
  } catch (const TStepRunner::TGivenUp& given) {
    const std::string failure = "no answer from the card within 5 s to Card,Unlock, (dulmo's "
                                "own call) (the call still runs: the run stops here)";
    EXPECT_EQ(reporter.steps, (std::vector<std::string>{"PASS t.dls:1"}));
    EXPECT_EQ(reporter.summaries,
              (std::vector<std::string>{"1 passed, 1 failed, stopped: no answer from the card; " +
                                        failure + "; 1 timed"}));
    EXPECT_EQ(given.ending,
              "no answer from the card within 5 s to Card,Unlock, (dulmo's own call)");
    EXPECT_EQ(Cases(given.result),
              (std::vector<std::string>{"t.dls: line 1: Card,Echo, = passed",
                                        "t.dls: after the last step = failed: " + failure}));
  }
}

} // namespace
