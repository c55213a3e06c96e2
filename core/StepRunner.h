// The step runner: the steps of each script in order, each command sent
// and its reply judged, each wait watched for among the component's events,
// pauses, repeated blocks and the time limit of the commands; a report for
// each step and a summary at the end. It runs on a host port (the component
// as its host reaches it: dulmo's THost, or a window's) and tells a
// reporter (lines on a terminal, JSON); what it gives back holds the
// testcases of a JUnit report.
#pragma once

#include "core/EventRecords.h"
#include "core/Outcome.h"
#include "core/RunPlace.h"
#include "script/Junit.h"
#include "script/Script.h"
#include "script/Times.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// What the runner asks of its host.
class TRunHost {
public:
  using Clock = std::chrono::steady_clock;
  enum class TWaitEnd { Done, Timeout, Interrupted };

  virtual ~TRunHost() = default;
  // Sends command with request; the outcome's bytes stay valid until the
  // next Send. With a call limit set, a call that has no answer in time
  // does not return: the host hands the run to TStepRunner::GiveUp.
  virtual TOutcome Send(const std::string& command, const std::vector<uint8_t>& request) = 0;
  // Delivers the events waiting now (to TStepRunner::Heard).
  virtual void Pump() = 0;
  // Delivers the events as they come until done() holds (asked after each
  // round), the deadline passes or the run is interrupted.
  virtual TWaitEnd WaitUntil(Clock::time_point deadline, const std::function<bool()>& done) = 0;
  virtual TWaitEnd Sleep(std::chrono::milliseconds time) = 0;
  virtual bool Interrupted() const = 0;
  // What interrupted the run, as its texts name it: "Ctrl-C (SIGINT)".
  virtual std::string InterruptName() const = 0;
  // The time limit of every call from now on; 0: none.
  virtual void LimitCalls(int64_t ms) = 0;
};

// A step that ran, as the reporter is told it.
struct TStepReport {
  const TStep& step;
  const std::string& script;    // the script as its testsuite names it: "s.dls", "stdin"
  const std::string& iteration; // the rounds of the repeats around it: "2/10", "" outside
  double ms;
  const std::string& failure; // what went wrong; empty: passed
  // The exchanges of a command step with the card (verbose), as the
  // library tells them: "> 00 A4 ...", "< 61 13".
  const std::vector<std::string>& exchanges;
  TRunHost::Clock::time_point end;
};

struct TRunSummary {
  std::size_t passed = 0;
  std::size_t failed = 0;
  double ms = 0; // the whole run
  // "interrupted", "stopped: no answer from the card", "stopped at the
  // first failure"; empty where the run came to its end.
  std::string stopped;
  std::string stoppedAt; // "s.dls:3", where it stopped; empty where it did not
  const TTimeStats& commandTimes;
  // A failure that belongs to no step (a call of the tool's own after the
  // last step had no answer in time), said before the summary.
  std::string stepless;
};

// What the runner tells of a run.
class TRunReporter {
public:
  virtual ~TRunReporter() = default;
  virtual void Step(const TStepReport& report) = 0;
  virtual void Summary(const TRunSummary& summary) = 0;
};

struct TStepRunOptions {
  bool stopOnFail = false;
  // The exchanges of each command step with the card (Card,Trace,).
  bool verbose = false;
  // How long a command step may take; 0: no limit. A script's "timeout"
  // line sets it for the steps after it, until the script ends.
  int64_t stepTimeoutMs = 0;
  // The testcases of a report: every step, and those that did not run.
  bool cases = false;
};

struct TRunResult {
  std::size_t passed = 0;
  std::size_t failed = 0;
  bool interrupted = false;
  std::vector<TSuiteResult> suites; // with their testcases where asked for
};

class TStepRunner {
public:
  TStepRunner(TRunHost& host, TRunReporter& reporter, const TStepRunOptions& options)
      : FHost(host), FReporter(reporter), FOptions(options) {}

  // Runs the scripts, which last as long as the runner.
  TRunResult Run(const std::vector<TScript>& scripts);
  // An event that the host delivered.
  void Heard(const TCardEventInfo& event);

  // At the limit, or at the interrupt, of a call that goes on (the host's
  // limit of calls says so, from inside Send or Pump): the step under way
  // reported, the rest marked as not run, the summary. Nothing may be sent
  // after it.
  struct TGivenUp {
    TRunResult result;
    std::string ending; // what ended the run: "no answer from the card within 5 s: ..."
  };
  TGivenUp GiveUp(bool interrupted, const std::string& command);

private:
  using Clock = TRunHost::Clock;
  // How the run stopped before its end.
  enum class TStop { None, Interrupt, Failure, Limit };

  // False where the run stopped before one of the steps: interrupted, or a
  // failure with stopOnFail.
  bool RunSteps(const std::vector<TStep>& steps, const std::string& iteration,
                const TStep* repeat = nullptr, uint64_t round = 0);
  void RunCommand(const TStep& step, const std::string& iteration);
  void RunWait(const TStep& step, const std::string& iteration);
  // A step that ran from t0 to t1.
  void Report(const TStep& step, const std::string& iteration, Clock::time_point t0,
              Clock::time_point t1, const std::string& failure);
  bool Stopping() const { return FHost.Interrupted() || (FOptions.stopOnFail && FFailed > 0); }
  // The scripts not come to, the summary; what the run gave.
  TRunResult Close(double ms);
  void Summary(double ms);

  // A testcase that is no step judged: the place where an interrupt
  // stopped the run, or a script that did not run. name: the testcase's
  // name where there is no step.
  void AddCase(TCaseResult::TStatus status, const TStep* step, const std::string& iteration,
               const char* name, const std::string& message, double ms = 0);
  // The testcase of the step at which an interrupt stopped the run, once;
  // started: it had run for ms.
  void AddInterruptedCase(const TStep* step, const std::string& iteration, bool started,
                          double ms = 0);
  // The testcases of every step of the script under way that did not run,
  // once (the scripts after it are added by Close); fromCurrent: the step
  // under way did not run either.
  void AddNotRunCases(bool fromCurrent);
  std::string InterruptText() const;
  std::string StopText() const;

  TRunHost& FHost;
  TRunReporter& FReporter;
  const TStepRunOptions FOptions;
  std::deque<TCardEventInfo> FEvents;
  const std::vector<TScript>* FScripts = nullptr;
  std::size_t FNextScript = 0; // the first script not begun
  std::vector<TSuiteResult> FSuites;
  std::vector<TRunFrame> FFrames; // where the run is
  TTimeStats FCommandTimes;
  std::size_t FPassed = 0;
  std::size_t FFailed = 0;
  bool FInterruptCaseAdded = false;
  bool FNotRunCasesAdded = false;
  TStop FStop = TStop::None;
  std::string FStopAt;   // "s.dls:3", where the run stopped
  std::string FStepless; // a failure that belongs to no step
  // The time limit of command steps: the options', changed by a script's
  // timeout lines until the script ends.
  int64_t FLimitMs = 0;
  Clock::time_point FRunStart;
  Clock::time_point FSuiteStart;
  Clock::time_point FStepStart;    // of a step with a limit
  bool FSending = false;           // the step's own command is under way
  std::vector<std::string> FChain; // verbose: the exchanges of the step reported
};
