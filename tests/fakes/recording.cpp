// A card-server library that records every call and answers from a script
// that the test sets through the Fake* functions.
#include "component/DulmoComand.h"
#include "tests/fakes/FakeControl.h"
#include "tests/fakes/FakeReply.h"
#include "tests/fakes/HostCalls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// Keeps one process-wide State that both sides use: the Fake* functions set the script and read
// the records, while DulmoComand adds a record on each call and looks up its answer. A call is
// recorded before the host hook runs and before any answer is chosen, so even a call that ends in
// an exception can be read afterwards. Window registration is taken from the command text itself
// and later used by FakeNotify.
#define FAKE_EXPORT DULMO_EXPORT

namespace {

struct Rule {
  std::string prefix;
  std::vector<uint8_t> bytes;
  int32_t result = 0;
  int32_t reportedLength = FakeLengthAsWritten;
};

struct State {
  std::vector<FakeCallInfo> calls;
  std::vector<Rule> rules;
  int32_t openResult = 0;
  int32_t openHandle = 77;
  void* notifyWnd = nullptr;
  unsigned int notifyMsg = 0;
};

// Built on first use and shared by all the functions here, so records last as long as the library
// stays loaded.
State& TheState() {
  static State state;
  return state;
}

using THook = void (*)(const char*, int32_t);

// Rules are scanned in the order they were added, and >= lets a later rule of equal length replace
// an earlier one. With "System," and "System,Info," scripted, "System,Info,ErrText,3" gets the
// second. An empty prefix matches every command, so it serves as a fallback. The pointer refers
// into the rules vector and holds only until that changes.
const Rule* FindRule(const std::string& command) {
  const Rule* best = nullptr;
  for (const Rule& rule : TheState().rules)
    if (command.compare(0, rule.prefix.size(), rule.prefix) == 0 &&
        (best == nullptr || rule.prefix.size() >= best->prefix.size()))
      best = &rule;
  return best;
}

// Reads "<wnd>,<msg>" after "System,AddHWndMsg,".
void Register(const std::string& arguments) {
  // For "1234,1025" the first number stops at the comma and the second is read after it; without a
  // comma the message is 0.
  char* end = nullptr;
  const long long wnd = std::strtoll(arguments.c_str(), &end, 10);
  unsigned long msg = 0;
  if (end != nullptr && *end == ',')
    msg = std::strtoul(end + 1, nullptr, 10);
  TheState().notifyWnd = reinterpret_cast<void*>(static_cast<intptr_t>(wnd));
  TheState().notifyMsg = static_cast<unsigned int>(msg);
}

} // namespace

DULMO_EXPORT int32_t DULMO_STDCALL DulmoComand(int32_t* serverHandle, const char* command,
                                               int32_t* commandLength, void* request,
                                               int32_t* requestLength, void* reply,
                                               int32_t* replyLength) {
  State& state = TheState();
  FakeCallInfo info{};
  info.handle = serverHandle != nullptr ? *serverHandle : 0;
  info.commandNull = command == nullptr;
  info.commandLength = commandLength != nullptr ? *commandLength : -1;
  // A missing or negative length copies nothing, and a length of 5000 copies 1023 characters,
  // which leaves the last byte of the zeroed array as terminator.
  const int32_t commandCopy = std::clamp(info.commandLength, 0, FakeCallInfo::TextMax - 1);
  if (command != nullptr)
    std::memcpy(info.command, command, static_cast<std::size_t>(commandCopy));
  info.requestNull = request == nullptr;
  info.requestLength = requestLength != nullptr ? *requestLength : -1;
  if (request != nullptr)
    std::memcpy(info.request, request,
                static_cast<std::size_t>(std::clamp(info.requestLength, 0, FakeCallInfo::TextMax)));
  info.replyNull = reply == nullptr;
  info.replyCapacity = replyLength != nullptr ? *replyLength : -1;
  info.sameBuffer = request != nullptr && request == reply;
  info.windowAlive = -1;

  const std::string text(info.command,
                         command != nullptr ? static_cast<std::size_t>(commandCopy) : 0);
  static const std::string delHWnd = "System,DelHWnd,";
  static const std::string addHWnd = "System,AddHWndMsg,";
  // The probe must go out before the registration is dropped below: windowAlive tells whether the
  // window still took messages when the command arrived.
  if (text.compare(0, delHWnd.size(), delHWnd) == 0) {
    void* wnd = reinterpret_cast<void*>(
        static_cast<intptr_t>(std::strtoll(text.c_str() + delHWnd.size(), nullptr, 10)));
    const TFakePostMessage post = FakeHostPostMessage();
    info.windowAlive = post != nullptr && post(wnd, FakeProbeMessage, 0, 0) != 0;
  }
  state.calls.push_back(info);

  // What the library leaves in the length arguments is not the caller's business.
  if (commandLength != nullptr)
    *commandLength = -12345;
  if (requestLength != nullptr)
    *requestLength = -12345;

  // The hook runs ahead of the rule lookup, so a reply it scripts already applies to this call.
  if (const auto hook = FakeHostFunction<THook>("DulmoFakeCommandHook"))
    hook(info.command, commandCopy);

  // The opening call returns before the rules are consulted, and it hands out openHandle even when
  // openResult is an error.
  if (info.handle == -1 && command == nullptr) {
    if (serverHandle != nullptr)
      *serverHandle = state.openHandle;
    return state.openResult;
  }
  if (text.compare(0, addHWnd.size(), addHWnd) == 0)
    Register(text.substr(addHWnd.size()));
  else if (text.compare(0, delHWnd.size(), delHWnd) == 0)
    state.notifyWnd = nullptr;

  const Rule* rule = FindRule(text);
  if (rule == nullptr) {
    if (replyLength != nullptr)
      *replyLength = 0;
    return 0;
  }
  if (rule->result == FakeResultThrow)
    throw std::runtime_error("library fault");
  // Ten scripted bytes with a capacity of 4 copy 4; FakeLengthAsWritten then reports 4, while a
  // scripted length of 10 is reported unchanged.
  const int32_t written =
      replyLength != nullptr
          ? FakeCopyReply(reply, info.replyCapacity, rule->bytes.data(), rule->bytes.size())
          : 0;
  if (replyLength != nullptr)
    *replyLength = rule->reportedLength == FakeLengthAsWritten ? written : rule->reportedLength;
  return rule->result;
}

FAKE_EXPORT void FakeReset() {
  TheState() = State{};
}

FAKE_EXPORT void FakeSetOpen(int32_t result, int32_t handle) {
  TheState().openResult = result;
  TheState().openHandle = handle;
}

// The bytes are copied, so the caller's buffer may go afterwards; null bytes or a length below 1
// script an empty reply. Earlier rules stay until FakeReset.
FAKE_EXPORT void FakeSetReply(const char* prefix, const void* bytes, int32_t len, int32_t result,
                              int32_t reportedLength) {
  Rule rule;
  rule.prefix = prefix;
  const auto* first = static_cast<const uint8_t*>(bytes);
  if (first != nullptr && len > 0)
    rule.bytes.assign(first, first + len);
  rule.result = result;
  rule.reportedLength = reportedLength;
  TheState().rules.push_back(std::move(rule));
}

FAKE_EXPORT int32_t FakeCallCount() {
  return static_cast<int32_t>(TheState().calls.size());
}

FAKE_EXPORT int32_t FakeCall(int32_t index, FakeCallInfo* info) {
  const auto& calls = TheState().calls;
  if (index < 0 || index >= static_cast<int32_t>(calls.size()) || info == nullptr)
    return 0;
  *info = calls[static_cast<std::size_t>(index)];
  return 1;
}

FAKE_EXPORT int32_t FakeNotify(uintptr_t wParam, intptr_t lParam) {
  const State& state = TheState();
  const TFakePostMessage post = FakeHostPostMessage();
  if (state.notifyWnd == nullptr || post == nullptr)
    return -1;
  return post(state.notifyWnd, state.notifyMsg, wParam, lParam);
}
