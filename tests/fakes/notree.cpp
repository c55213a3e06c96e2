// A library whose command tree query always fails ("System,Comands," and
// anything below it answer error 9); every other command succeeds with an
// empty reply. With DULMO_FAKE_LOG set, each command is appended to that
// file as one line, so that a test can follow a program it started.
#include "component/DulmoComand.h"
#include "tests/fakes/FakeReply.h"

#include <cstring>
#include <string>

namespace {

const char* const ErrorText = "No command tree on this server";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

DULMO_EXPORT int32_t DULMO_STDCALL DulmoComand(int32_t* serverHandle, const char* command,
                                               int32_t* commandLength, void*, int32_t*, void* reply,
                                               int32_t* replyLength) {
  if (*serverHandle == -1 && command == nullptr) {
    *serverHandle = 5;
    return 0;
  }
  // An empty command comes as a null pointer and is logged as an empty line.
  const std::string text = FakeCommandText(command, commandLength);
  FakeLogLine("DULMO_FAKE_LOG", text);
  if (StartsWith(text, "System,Comands,")) {
    FakeReply(reply, replyLength, "");
    return 9;
  }
  FakeReply(reply, replyLength, StartsWith(text, "System,Info,ErrText,") ? ErrorText : "");
  return 0;
}
