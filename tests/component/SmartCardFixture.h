// A TSmartCard bound to the recording card-server library, with the hooks
// through which the tests watch the cursor, the error box and the library.
#pragma once

#include "component/DulmoC32.h"
#include "tests/fakes/FakeControl.h"
#include "tests/fakes/FakeHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The recording library, held open by the test so that its records survive
// the component's FreeLibrary.
class RecordingLibrary {
public:
  RecordingLibrary();

  void SetOpen(int32_t result, int32_t handle) const { FSetOpen(result, handle); }
  // Scripts the answer to the commands starting with prefix.
  void Reply(const std::string& prefix, const std::string& bytes, int32_t result = 0,
             int32_t reportedLength = FakeLengthAsWritten) const;
  // Makes the commands starting with prefix fail with code 9, and sets the
  // text that the library gives for "System,Info,ErrText,".
  void Fail(const std::string& prefix, const std::string& errText = "failed") const;
  void ErrText(const std::string& text) const { Reply("System,Info,ErrText,", text); }

  std::vector<FakeCallInfo> Calls() const;
  // The command texts of the calls from index first on; the opening call
  // shows as "<open>".
  std::vector<std::string> Commands(std::size_t first = 0) const;
  std::size_t CallCount() const { return static_cast<std::size_t>(FCallCount()); }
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

// Called by the recording library at every call with the command's text.
extern std::function<void(const std::string& command)> CommandHook;

std::string CommandText(const FakeCallInfo& call);

class SmartCardTest : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Activates the component with the recording library as DULMO32.DLL.
  void Activate();
  void Post(UINT msg, WPARAM wParam, LPARAM lParam);
  void Notify(int32_t code, intptr_t lParam = 0) {
    Post(WM_CARDNOTIFY, static_cast<WPARAM>(code), lParam);
  }
  std::string WndNumber() const { return std::to_string(HandleToInt(Card->NotifyWnd())); }

  RecordingLibrary Fake;
  std::vector<std::string> ErrorBox;
  std::vector<CursorShape> Cursor;
  std::unique_ptr<TPopupMenu> Popup = std::make_unique<TPopupMenu>(nullptr);
  std::unique_ptr<TMenuItem> MenuItem = std::make_unique<TMenuItem>(nullptr);
  std::unique_ptr<TSmartCard> Card = std::make_unique<TSmartCard>(nullptr);
};

// Runs code that must raise an Exception and returns its message.
template <class F> std::string MessageOf(F code) {
  try {
    code();
  } catch (const Exception& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no exception";
  return "<no exception>";
}
