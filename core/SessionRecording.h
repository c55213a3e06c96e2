// A window's recording of its session, named by DULMO_RECORD. It is
// refused before anything is opened where it names a file the session
// reads (the simulated server's DULMO_SIM_SCENARIO), as it would be
// emptied before it is read. A write that fails ends the recording and is
// reported once; the session goes on, and the program's exit code says at
// the end that the recording failed.
#pragma once

#include "core/Recorder.h"

#include <memory>
#include <string>

class TSmartCard;

// The environment variable that names a window's recording.
constexpr const char* RecordVariable = "DULMO_RECORD";
// The file the simulated server reads its scenario or recording from.
constexpr const char* ScenarioVariable = "DULMO_SIM_SCENARIO";

// Why the recording that DULMO_RECORD names cannot be made, to be said
// before the component is activated; empty where it can.
std::string RefusedRecording();

class TSessionRecording {
public:
  TSessionRecording() = default;
  // Ends the recording; a failure not reported yet stays unsaid.
  ~TSessionRecording();
  TSessionRecording(const TSessionRecording&) = delete;
  TSessionRecording& operator=(const TSessionRecording&) = delete;

  // Records card's session, which is active, into the file that
  // DULMO_RECORD names; nothing without that variable. Raises an
  // Exception when the file cannot be written.
  void Start(TSmartCard& card, const std::string& tool);
  // Raises the failure of a write as an Exception, the first time it is
  // seen; the recording has ended then.
  void ReportFailure();
  // Ends the recording (before the card goes), raising a failure not
  // reported yet.
  void Finish();
  // Ends it without a word.
  void Stop();
  // Whether the recording failed at any time.
  bool Failed() const { return FFailed; }

private:
  std::unique_ptr<TRecorder> FRecorder;
  bool FFailed = false;
};
