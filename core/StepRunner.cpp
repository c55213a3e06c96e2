/*
 * Runs scripts step by step on a host and judges what comes back. RunSteps goes down into repeats
 * and keeps FFrames at the step under way, so a stop at any depth can be turned into testcases for
 * what did not run. Commands and waits that are judged end in Report, which counts them and tells
 * the reporter. Events arrive through Heard and stay in FEvents until a wait uses them up or the
 * next command clears them. A run ends in Close, reached from Run, or from GiveUp when a call does
 * not come back.
 */
#include "core/StepRunner.h"

#include "component/DulmoComand.h"
#include "core/Replies.h"
#include "script/Escape.h"
#include "script/EventNames.h"
#include "script/Pattern.h"

#include <algorithm>

namespace {

using Clock = TRunHost::Clock;
// Events kept for a wait; the oldest go first beyond this.
constexpr std::size_t MaxKeptEvents = 100000;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double MsSince(Clock::time_point t0) {
  return Ms(Clock::now() - t0);
}

// "line 3: Card,Echo, 01 [2/10]"
std::string CaseName(const TStep& step, const std::string& iteration) {
  std::string name = "line " + std::to_string(step.line) + ": ";
  name += step.Shown();
  if (!iteration.empty())
    name += " [" + iteration + "]";
  return name;
}

} // namespace

void TStepRunner::Heard(const TCardEventInfo& event) {
  if (FEvents.size() >= MaxKeptEvents)
    FEvents.pop_front();
  FEvents.push_back(event);
}

TRunResult TStepRunner::Run(const std::vector<TScript>& scripts) {
  // Kept as a member for Close, which GiveUp also calls without having the scripts at hand.
  FScripts = &scripts;
  FRunStart = Clock::now();
  while (FNextScript < scripts.size() && !Stopping()) {
    // Moved on before the script runs, so that Close, also when it comes from GiveUp in the middle
    // of this one, begins with the script after it.
    const TScript& script = scripts[FNextScript++];
    FSuites.push_back({JunitSuiteName(script.name), std::chrono::system_clock::now(), 0, {}});
    FLimitMs = FOptions.stepTimeoutMs;
    // The host keeps its own limit; without this call a timeout line of the script before would
    // still bind the calls of this one.
    FHost.LimitCalls(FLimitMs);
    FSuiteStart = Clock::now();
    const bool goOn = RunSteps(script.steps, "");
    FSuites.back().ms = MsSince(FSuiteStart);
    if (!goOn)
      break;
  }
  // The frames are gone by now, so a GiveUp from inside this Pump finds no step under way and
  // files its failure as "after the last step".
  FHost.Pump();
  return Close(MsSince(FRunStart));
}

TRunResult TStepRunner::Close(double ms) {
  const std::vector<TScript>& scripts = *FScripts;
  // The scripts the run did not come to: the first of them holds the
  // interrupt where no step did, the others are skipped.
  for (; FNextScript < scripts.size(); ++FNextScript) {
    FSuites.push_back(
        {JunitSuiteName(scripts[FNextScript].name), std::chrono::system_clock::now(), 0, {}});
    if (FHost.Interrupted() && !FInterruptCaseAdded) {
      // The flag also keeps the call after the loop from adding a second interrupt testcase.
      FInterruptCaseAdded = true;
      AddCase(TCaseResult::TStatus::Error, nullptr, "", "not run",
              InterruptText() + " before this script: it and the scripts after it did not run");
    } else {
      AddCase(TCaseResult::TStatus::Skipped, nullptr, "", "not run", StopText());
    }
  }
  // Adds a testcase where the interrupt came after the last step of the last script, when no step
  // or script was left to hold it.
  if (FHost.Interrupted())
    AddInterruptedCase(nullptr, "", false);
  Summary(ms);
  return {FPassed, FFailed, FHost.Interrupted(), std::move(FSuites)};
}

bool TStepRunner::RunSteps(const std::vector<TStep>& steps, const std::string& iteration,
                           const TStep* repeat, uint64_t round) {
  // The frame points into the script and leaves the stack on each return, so the testcases of
  // steps not run must be added before returning.
  const TRunFramed framed(FFrames, {&steps, 0, iteration, repeat, round});
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // An inner RunSteps has taken its frame off again by now, so the last frame is this block's.
    FFrames.back().index = i;
    const TStep& step = steps[i];
    if (Stopping()) {
      // An interrupt comes before a failure. It gives one error testcase at this step, where a
      // stop on failure gives a skipped one for each step left.
      if (FHost.Interrupted()) {
        FStop = TStop::Interrupt;
        AddInterruptedCase(&step, iteration, false);
      } else {
        // Steps of the blocks around this one are covered too, as the whole stack is walked.
        AddNotRunCases(true);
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
      // GiveUp times the step under way from here; without it the start of an earlier step would
      // count.
      FStepStart = Clock::now();
      FHost.Sleep(std::chrono::milliseconds(step.milliseconds));
      break;
    case TStep::Kind::Timeout:
      FLimitMs = step.milliseconds;
      FHost.LimitCalls(FLimitMs);
      break;
    case TStep::Kind::Repeat:
      // Each round's first step sees a stop; a block without steps has
      // nothing to repeat. Counted wider than the count, which can then
      // never wrap it.
      for (uint64_t r = 1; r <= step.count && !step.body.empty(); ++r) {
        const std::string label = std::to_string(r) + "/" + std::to_string(step.count);
        // The inner call has already added the testcases for the stop, so each level around it
        // just returns.
        if (!RunSteps(step.body, JoinedRounds(iteration, label), &step, r))
          return false;
      }
      break;
    }
  }
  // A stop that comes now shows at the next step, or before the next script.
  return true;
}

void TStepRunner::RunCommand(const TStep& step, const std::string& iteration) {
  // The clock is read for a step with a limit only: each reading costs.
  if (FLimitMs > 0)
    FStepStart = Clock::now();
  // A wait looks at the events that come from here on.
  FHost.Pump();
  // Pumped first, so that events already waiting are dropped as well; one left over from an
  // earlier command could otherwise satisfy the next wait.
  FEvents.clear();
  // With a limit, a call that has no answer in time does not come back
  // (GiveUp).
  FSending = true;
  const TOutcome sent = FHost.Send(step.command, step.request);
  // From here on a call counts as dulmo's own: a trace below that gets no answer is named as such
  // by GiveUp.
  FSending = false;
  FCommandTimes.Add(sent.Ms());
  const std::string failure = Judge(step.expect, sent, step.command, step.request);
  // The exchanges the library followed, asked once the reply is judged: the
  // question takes the transfer buffer.
  if (FOptions.verbose && RepliesWithStatusWord(step.command)) {
    const TOutcome trace = FHost.Send(std::string(DulmoCmd::CardTrace), {});
    if (!trace.failed)
      FChain = EscapeLines(trace.bytes, trace.length);
  }
  // The end is the command's own, so the time of the trace call is not counted in the step.
  Report(step, iteration, sent.start, sent.end, failure);
  // Report passes FChain for waits too, which would otherwise show the exchanges of this command.
  FChain.clear();
}

void TStepRunner::RunWait(const TStep& step, const std::string& iteration) {
  // Events kept since the last command count as well: one that came before the wait began ends it
  // at once.
  const auto t0 = Clock::now();
  FStepStart = t0;
  const auto found = [this, &step] {
    const auto match = std::find_if(FEvents.begin(), FEvents.end(), [&step](const auto& event) {
      return FilterMatches(step.event, event);
    });
    if (match == FEvents.end())
      return false;
    // The match goes together with the events before it. With A, B and C kept, a wait for B leaves
    // C, and a later wait for A needs a new A.
    FEvents.erase(FEvents.begin(), match + 1);
    return true;
  };
  const TRunHost::TWaitEnd end =
      FHost.WaitUntil(t0 + std::chrono::milliseconds(step.milliseconds), found);
  if (end == TRunHost::TWaitEnd::Interrupted) {
    FStop = TStop::Interrupt;
    AddInterruptedCase(&step, iteration, true, MsSince(t0)); // not judged: cut short
    return;
  }
  std::string failure;
  if (end == TRunHost::TWaitEnd::Timeout) {
    // A wait that ran out uses up what it saw, so the next wait starts from nothing.
    FEvents.clear();
    failure = "no " + DescribeFilter(step.event) + " within " +
              FormatSeconds(static_cast<double>(step.milliseconds) / 1000);
  }
  Report(step, iteration, t0, Clock::now(), failure);
}

// Works from members alone, as the RunSteps and RunCommand under way do not get to finish: the
// last frame gives the step and its rounds, FStepStart and FSuiteStart the times.
TStepRunner::TGivenUp TStepRunner::GiveUp(bool interrupted, const std::string& command) {
  const TRunFrame* frame = FFrames.empty() ? nullptr : &FFrames.back();
  const TStep* step = frame != nullptr ? &(*frame->steps)[frame->index] : nullptr;
  const std::string iteration = frame != nullptr ? frame->iteration : "";
  const Clock::time_point now = Clock::now();
  const std::string limit = FormatSeconds(static_cast<double>(FLimitMs) / 1000);
  std::string ending;
  if (interrupted) {
    FStop = TStop::Interrupt;
    AddInterruptedCase(step, iteration, true, step != nullptr ? Ms(now - FStepStart) : 0);
    ending = InterruptText() + " during a call";
  } else {
    FStop = TStop::Limit;
    // Set before Report, which takes a failure as the stop of a stopOnFail run while FStopAt is
    // empty and would then replace Limit by Failure.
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
      // Without a step there is nothing to give Report, so the failure is counted here and its
      // text goes to the summary through FStepless.
      ++FFailed;
      AddCase(TCaseResult::TStatus::Failed, nullptr, "", "after the last step", failure);
      FStepless = failure;
    }
    // False, as the step under way has just been reported as failed; the skipped ones begin after
    // it.
    AddNotRunCases(false);
    ending = "no answer from the card within " + limit + call;
  }
  if (!FStopAt.empty())
    ending += ": the run stopped at " + FStopAt;
  // Run sets this when RunSteps returns, which does not happen here.
  if (!FSuites.empty())
    FSuites.back().ms = Ms(now - FSuiteStart);
  TRunResult result = Close(Ms(now - FRunStart));
  return {std::move(result), ending};
}

void TStepRunner::Report(const TStep& step, const std::string& iteration, Clock::time_point t0,
                         Clock::time_point t1, const std::string& failure) {
  const double ms = Ms(t1 - t0);
  TSuiteResult& suite = FSuites.back();
  const bool failed = !failure.empty();
  (failed ? FFailed : FPassed) += 1;
  // The first place stands: a stop that GiveUp has already noted is not overwritten.
  if (failed && FOptions.stopOnFail && FStopAt.empty()) {
    FStop = TStop::Failure;
    FStopAt = suite.name + ":" + std::to_string(step.line);
  }
  if (FOptions.cases)
    suite.cases.push_back({step.line, CaseName(step, iteration), ms,
                           failed ? TCaseResult::TStatus::Failed : TCaseResult::TStatus::Passed,
                           failure, ""});
  // The report holds references to the step, the suite's name and FChain, so a reporter that keeps
  // any of them beyond this call must copy.
  FReporter.Step({step, suite.name, iteration, ms, failure, FChain, t1});
}

std::string TStepRunner::InterruptText() const {
  return "interrupted by " + FHost.InterruptName();
}

std::string TStepRunner::StopText() const {
  if (FHost.Interrupted())
    return InterruptText();
  std::string text = FStop == TStop::Limit ? "the run stopped: a step had no answer from the card"
                                           : "the run stopped at the first failure";
  if (!FStopAt.empty())
    text += " (at " + FStopAt + ")";
  return text;
}

void TStepRunner::AddNotRunCases(bool fromCurrent) {
  if (FNotRunCasesAdded || !FOptions.cases)
    return;
  FNotRunCasesAdded = true;
  const std::string message = StopText();
  ForEachStepNotRun(FFrames, fromCurrent, [&](const TStep& step, const std::string& iteration) {
    AddCase(TCaseResult::TStatus::Skipped, &step, iteration, "", message);
  });
}

void TStepRunner::AddCase(TCaseResult::TStatus status, const TStep* step,
                          const std::string& iteration, const char* name,
                          const std::string& message, double ms) {
  // With an empty list of scripts there is no suite, and so no place even for an interrupt.
  if (!FOptions.cases || FSuites.empty())
    return;
  TCaseResult result;
  result.ms = ms;
  result.status = status;
  result.message = message;
  if (status == TCaseResult::TStatus::Error)
    result.type = "interrupted";
  // The name is read just here; a caller with a step can pass "".
  if (step == nullptr) {
    result.name = name;
  } else {
    result.line = step->line;
    result.name = CaseName(*step, iteration);
  }
  FSuites.back().cases.push_back(std::move(result));
}

void TStepRunner::AddInterruptedCase(const TStep* step, const std::string& iteration, bool started,
                                     double ms) {
  if (FInterruptCaseAdded)
    return;
  FInterruptCaseAdded = true;
  std::string message = InterruptText();
  if (step == nullptr)
    message += " after the last step";
  else if (started)
    message += " during this step: it and the steps after it did not finish";
  else
    message += " before this step: it and the steps after it did not run";
  AddCase(TCaseResult::TStatus::Error, step, iteration, "interrupted", message, ms);
}

void TStepRunner::Summary(double ms) {
  // The first that holds wins. A call without an answer also counts as a failure, so the limit is
  // asked before stopOnFail.
  const char* stop = FHost.Interrupted()                  ? "interrupted"
                     : FStop == TStop::Limit              ? "stopped: no answer from the card"
                     : FOptions.stopOnFail && FFailed > 0 ? "stopped at the first failure"
                                                          : "";
  FReporter.Summary({FPassed, FFailed, ms, stop, FStopAt, FCommandTimes, FStepless});
}
