// A card-server library that writes every command it receives as a line
// to the file named by DULMO_CALL_LOG, so that a test can see from outside
// what the program sent, and in which order.
//
// Commands: "Device,List," answers one reader; "Test,Sleep,<ms>" answers
// after that long; "Test,Fail," fails with code 9 ("System,Info,ErrText,"
// then gives "test failure"); everything else succeeds with no reply.
#include "component/DulmoComand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void Log(const std::string& line) {
  const char* file = std::getenv("DULMO_CALL_LOG");
  if (file == nullptr)
    return;
  if (std::FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void Reply(void* reply, int32_t* replyLength, const std::string& text) {
  if (replyLength == nullptr)
    return;
  const int32_t n = std::min<int32_t>(static_cast<int32_t>(text.size()),
                                      reply != nullptr ? std::max(*replyLength, 0) : 0);
  if (n > 0)
    std::memcpy(reply, text.data(), static_cast<std::size_t>(n));
  *replyLength = n;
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
  const std::string text = command != nullptr && commandLength != nullptr && *commandLength > 0
                               ? std::string(command, static_cast<std::size_t>(*commandLength))
                               : std::string();
  Log(text);
  if (text == "Device,List,") {
    Reply(reply, replyLength, "Log reader\r\n");
  } else if (text.rfind("Test,Sleep,", 0) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(text.c_str() + 11)));
    Reply(reply, replyLength, "");
  } else if (text == "Test,Fail,") {
    Reply(reply, replyLength, "");
    return 9;
  } else if (text == "System,Info,ErrText,") {
    Reply(reply, replyLength, "test failure");
  } else {
    Reply(reply, replyLength, "");
  }
  return 0;
}
