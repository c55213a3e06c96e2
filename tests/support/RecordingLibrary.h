// The recording card-server library of tests/fakes, held open by the test
// itself so that its records survive the FreeLibrary of the code under
// test, with the calls that script its answers and read what it was sent.
#pragma once

#include "tests/fakes/FakeControl.h"
#include "tests/support/FakeHost.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class RecordingLibrary {
public:
  // Loads the library and forgets what an earlier holder left in it.
  RecordingLibrary();
  // One held for the whole test program.
  static RecordingLibrary& Get();
  // The directory of its DULMO32.DLL.
  static std::string Dir();

  // Forgets every call, every scripted reply and the registered window.
  void Reset() const { FReset(); }
  void SetOpen(int32_t result, int32_t handle) const { FSetOpen(result, handle); }
  // Scripts the answer to the commands starting with prefix.
  void Reply(const std::string& prefix, const std::string& bytes, int32_t result = 0,
             int32_t reportedLength = FakeLengthAsWritten) const;
  // Lines, each ended by CR LF.
  void ReplyLines(const std::string& prefix, const std::vector<std::string>& lines) const;
  // Makes the commands starting with prefix fail with code, and sets the
  // text that the library gives for "System,Info,ErrText,".
  void Fail(const std::string& prefix, int32_t code, const std::string& errText) const;
  void Fail(const std::string& prefix, const std::string& errText = "failed") const {
    Fail(prefix, 9, errText);
  }
  void ErrText(const std::string& text) const { Reply("System,Info,ErrText,", text); }

  std::vector<FakeCallInfo> Calls() const;
  std::size_t CallCount() const { return static_cast<std::size_t>(FCallCount()); }
  // The command texts (CommandText) of the calls from index first on.
  std::vector<std::string> Commands(std::size_t first = 0) const;
  // Posts a notification to the registered window.
  int32_t Notify(uintptr_t code, intptr_t lParam) const { return FNotify(code, lParam); }

private:
  fakes::HeldLibrary FLibrary;
  TFakeReset FReset;
  TFakeSetOpen FSetOpen;
  TFakeSetReply FSetReply;
  TFakeCallCount FCallCount;
  TFakeCall FCall;
  TFakeNotify FNotify;
};

// The command of a call as the library received it, its length included;
// the opening call shows as "<open>".
std::string CommandText(const FakeCallInfo& call);

// Runs, with the command's text, at every call of the recording library
// after the call was recorded.
extern std::function<void(const std::string& command)> CommandHook;
