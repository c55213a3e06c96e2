// A card-server library that writes every command it receives as a line
// to the file named by DULMO_CALL_LOG, so that a test can see from outside
// what the program sent, and in which order.
//
// Commands: "Device,List," answers one reader; "Test,Sleep,<ms>" answers
// after that long; "Test,Fail," fails with code 9 ("System,Info,ErrText,"
// then gives "test failure"); "Test,Throw," lets a std::runtime_error out
// ("card link fault"), "Test,ThrowOther," an int; everything else succeeds
// with no reply. "Test,Post,<code>,<device>" posts that notification to
// the window that "System,AddHWndMsg," registered.
//
// DULMO_CALL_THROW=<prefix>: the commands that start with it let a
// std::runtime_error out as well. DULMO_CALL_SLOW=<prefix>=<ms>: they
// answer after that long; <prefix>=<ms>/<n>: from the n-th of them on.
#include "component/DulmoComand.h"
#include "tests/fakes/FakeReply.h"
#include "tests/fakes/HostCalls.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

void Log(const std::string& line) {
  FakeLogLine("DULMO_CALL_LOG", line);
}

bool Starts(const std::string& text, const char* prefix) {
  return prefix != nullptr && *prefix != '\0' && text.rfind(prefix, 0) == 0;
}

// The number after the index-th comma of text.
long Field(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index && start != std::string::npos; ++i)
    if ((start = text.find(',', start)) != std::string::npos)
      ++start;
  return start == std::string::npos ? 0 : std::atol(text.c_str() + start);
}

// The registered window and its message.
std::atomic<intptr_t> Window{0};
std::atomic<unsigned int> Message{0};

// The delay that DULMO_CALL_SLOW sets for text, in ms; 0: none.
int SlowMs(const std::string& text) {
  static std::atomic<int> matched{0};
  const char* slow = std::getenv("DULMO_CALL_SLOW");
  const std::string setting = slow != nullptr ? slow : "";
  const std::size_t at = setting.rfind('=');
  if (at == std::string::npos || !Starts(text, setting.substr(0, at).c_str()))
    return 0;
  const std::size_t from = setting.find('/', at);
  if (++matched < (from == std::string::npos ? 1 : std::atoi(setting.c_str() + from + 1)))
    return 0;
  return std::atoi(setting.c_str() + at + 1);
}

} // namespace

DULMO_EXPORT int32_t DULMO_STDCALL DulmoComand(int32_t* serverHandle, const char* command,
                                               int32_t* commandLength, void* /*request*/,
                                               int32_t* /*requestLength*/, void* reply,
                                               int32_t* replyLength) {
  if (serverHandle == nullptr)
    return 1;
  if (*serverHandle == -1) {
    *serverHandle = 5;
    Log("(open)");
    return 0;
  }
  const std::string text = FakeCommandText(command, commandLength);
  Log(text);
  if (const int ms = SlowMs(text); ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  if (text == "Test,Throw,")
    throw std::runtime_error("card link fault");
  if (text == "Test,ThrowOther,")
    throw 42;
  if (Starts(text, std::getenv("DULMO_CALL_THROW")))
    throw std::runtime_error("fault in " + text);
  if (Starts(text, "System,AddHWndMsg,")) {
    Window = static_cast<intptr_t>(Field(text, 2));
    Message = static_cast<unsigned int>(Field(text, 3));
    FakeReply(reply, replyLength, "");
  } else if (Starts(text, "Test,Post,")) {
    if (const TFakePostMessage post = FakeHostPostMessage(); post != nullptr)
      post(reinterpret_cast<void*>(Window.load()), Message, static_cast<uintptr_t>(Field(text, 2)),
           DulmoPackLParam(static_cast<int>(Field(text, 3))));
    FakeReply(reply, replyLength, "");
  } else if (text == "Device,List,") {
    FakeReply(reply, replyLength, "Log reader\r\n");
  } else if (text.rfind("Test,Sleep,", 0) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(text.c_str() + 11)));
    FakeReply(reply, replyLength, "");
  } else if (text == "Test,Fail,") {
    FakeReply(reply, replyLength, "");
    return 9;
  } else if (text == "System,Info,ErrText,") {
    FakeReply(reply, replyLength, "test failure");
  } else {
    FakeReply(reply, replyLength, "");
  }
  return 0;
}
