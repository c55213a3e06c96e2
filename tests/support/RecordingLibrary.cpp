/*
 * Scripts the recording library and reads its call records through function pointers looked up
 * once in the held module. Control also comes back the other way: at every call the library enters
 * the exported function here, which passes the command text on to CommandHook if a test has set
 * one.
 */
#include "tests/support/RecordingLibrary.h"

#include "component/DulmoComand.h"

#include <algorithm>

std::function<void(const std::string& command)> CommandHook;

// The recording library looks this up in the program (which exports its
// symbols) and calls it at every call.
DULMO_EXPORT void DulmoFakeCommandHook(const char* command, int32_t commandLength) {
  // A negative length counts as 0; cast directly to size_t it would become a huge size.
  if (CommandHook)
    CommandHook(std::string(command, static_cast<std::size_t>(std::max(commandLength, 0))));
}

// FLibrary is declared first and so loaded first, which each symbol lookup needs. If a symbol is
// missing, the constructor throws and FLibrary frees the module.
RecordingLibrary::RecordingLibrary()
    : FLibrary(fakes::LibraryFile("recording")), FReset(FLibrary.Get<TFakeReset>("FakeReset")),
      FSetOpen(FLibrary.Get<TFakeSetOpen>("FakeSetOpen")),
      FSetReply(FLibrary.Get<TFakeSetReply>("FakeSetReply")),
      FCallCount(FLibrary.Get<TFakeCallCount>("FakeCallCount")),
      FCall(FLibrary.Get<TFakeCall>("FakeCall")), FNotify(FLibrary.Get<TFakeNotify>("FakeNotify")) {
  FReset();
}

RecordingLibrary& RecordingLibrary::Get() {
  static RecordingLibrary library;
  return library;
}

std::string RecordingLibrary::Dir() {
  return fakes::Dir("recording").string();
}

void RecordingLibrary::Reply(const std::string& prefix, const std::string& bytes, int32_t result,
                             int32_t reportedLength) const {
  FSetReply(prefix.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()), result,
            reportedLength);
}

void RecordingLibrary::ReplyLines(const std::string& prefix,
                                  const std::vector<std::string>& lines) const {
  std::string bytes;
  // The lines "a" and "b" become "a\r\nb\r\n"; no lines give an empty reply.
  for (const auto& line : lines)
    bytes += line + "\r\n";
  Reply(prefix, bytes);
}

void RecordingLibrary::Fail(const std::string& prefix, int32_t code,
                            const std::string& errText) const {
  Reply(prefix, "", code);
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
  // The length is clamped to 0..TextMax - 1, so a negative or oversized one cannot make the copy
  // run past that limit.
  return std::string(call.command, static_cast<std::size_t>(std::clamp(call.commandLength, 0,
                                                                       FakeCallInfo::TextMax - 1)));
}

std::vector<std::string> RecordingLibrary::Commands(std::size_t first) const {
  std::vector<std::string> commands;
  const std::vector<FakeCallInfo> calls = Calls();
  // A first at or past the number of calls gives an empty list.
  for (std::size_t i = first; i < calls.size(); ++i)
    commands.push_back(CommandText(calls[i]));
  return commands;
}
