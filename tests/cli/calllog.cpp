// A card-server library that writes every command it receives as a line
// to the file named by DULMO_CALL_LOG, so that a test can see from outside
// what the program sent, and in which order.
//
// Commands: "Device,List," answers one reader; "Test,Sleep,<ms>" answers
// after that long; "Test,Fail," fails with code 9 ("System,Info,ErrText,"
// then gives "test failure"); everything else succeeds with no reply.
#include "component/DulmoComand.h"
#include "tests/fakes/FakeReply.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void Log(const std::string& line) {
  FakeLogLine("DULMO_CALL_LOG", line);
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
  if (text == "Device,List,") {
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
