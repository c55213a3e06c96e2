// The state of executions that a front end drives: the count of executions
// under way with the Execute button's caption, and the repeat of "Rpt.
// Exec.".
#pragma once

#include <cstdint>
#include <string>

// Executions that have begun and not yet ended. They nest where a front end
// processes its messages while the server works: each one counts from its
// beginning to its end, on every path.
class TPendingCount {
public:
  int32_t Count() const { return FCount; }
  void Begin() { ++FCount; }
  void End() { --FCount; }
  // "Execute" while none is under way, else "Pending: " and the count.
  std::string Caption() const;

private:
  int32_t FCount = 0;
};

// The repeat: while it is on, each tick of the front end's timer runs the
// command, unless a report of an error is still open (its box keeps
// processing messages, so ticks would pile reports up); a run that fails
// ends the repeat, so that one failure gives one report.
class TRepeat {
public:
  bool On() const { return FOn; }
  // The user checked or unchecked the box; a click in the tree ends it.
  void SetOn(bool on) { FOn = on; }

  // Whether a tick runs the command now.
  bool TickRuns() const { return FOn && FReportsOpen == 0; }
  // The run of a tick failed: the repeat is off.
  void RunFailed() { FOn = false; }

  // A report of an error from one of the front end's handlers is open
  // while this lives.
  class TReport {
  public:
    explicit TReport(TRepeat& repeat) : FRepeat(repeat) { ++FRepeat.FReportsOpen; }
    ~TReport() { --FRepeat.FReportsOpen; }
    TReport(const TReport&) = delete;
    TReport& operator=(const TReport&) = delete;

  private:
    TRepeat& FRepeat;
  };
  int ReportsOpen() const { return FReportsOpen; }

private:
  bool FOn = false;
  int FReportsOpen = 0;
};
