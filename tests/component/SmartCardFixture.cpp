#include "tests/component/SmartCardFixture.h"

#include "platform/Forms.h"

#include <cstring>

std::function<void(const std::string& command)> CommandHook;

extern "C" void DulmoFakeCommandHook(const char* command, int32_t commandLength) {
  if (CommandHook)
    CommandHook(std::string(command, static_cast<std::size_t>(commandLength)));
}

RecordingLibrary::RecordingLibrary()
    : FLibrary(fakes::LibraryFile("recording")), FReset(FLibrary.Get<TFakeReset>("FakeReset")),
      FSetOpen(FLibrary.Get<TFakeSetOpen>("FakeSetOpen")),
      FSetReply(FLibrary.Get<TFakeSetReply>("FakeSetReply")),
      FCallCount(FLibrary.Get<TFakeCallCount>("FakeCallCount")),
      FCall(FLibrary.Get<TFakeCall>("FakeCall")), FNotify(FLibrary.Get<TFakeNotify>("FakeNotify")) {
  FReset();
}

void RecordingLibrary::Reply(const std::string& prefix, const std::string& bytes, int32_t result,
                             int32_t reportedLength) const {
  FSetReply(prefix.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()), result,
            reportedLength);
}

void RecordingLibrary::Fail(const std::string& prefix, const std::string& errText) const {
  Reply(prefix, "", 9);
  ErrText(errText);
}

std::vector<FakeCallInfo> RecordingLibrary::Calls() const {
  std::vector<FakeCallInfo> calls(CallCount());
  for (std::size_t i = 0; i < calls.size(); ++i)
    FCall(static_cast<int32_t>(i), &calls[i]);
  return calls;
}

std::string CommandText(const FakeCallInfo& call) {
  if (call.commandNull && call.handle == -1)
    return "<open>";
  return std::string(call.command, std::strlen(call.command));
}

std::vector<std::string> RecordingLibrary::Commands(std::size_t first) const {
  std::vector<std::string> commands;
  const std::vector<FakeCallInfo> calls = Calls();
  for (std::size_t i = first; i < calls.size(); ++i)
    commands.push_back(CommandText(calls[i]));
  return commands;
}

void SmartCardTest::SetUp() {
  while (PumpMessages(1000)) {
  }
  Application->SetErrorBoxHook([this](const std::string& message) { ErrorBox.push_back(message); });
  SetCursorHook([this](CursorShape shape) { Cursor.push_back(shape); });
}

void SmartCardTest::TearDown() {
  Card.reset();
  while (PumpMessages(1000)) {
  }
  CommandHook = nullptr;
  SetCursorHook(nullptr);
  Application->SetErrorBoxHook(nullptr);
}

void SmartCardTest::Activate() {
  fakes::CurrentDirectory inRecording(fakes::Dir("recording"));
  Card->SetActive(true);
  ASSERT_TRUE(Card->Active());
}

void SmartCardTest::Post(UINT msg, WPARAM wParam, LPARAM lParam) {
  ASSERT_NE(PostMessageA(Card->NotifyWnd(), msg, wParam, lParam), 0);
  Application->ProcessMessages();
}
