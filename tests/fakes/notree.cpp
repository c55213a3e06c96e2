// A library whose command tree query always fails ("System,Comands," and
// anything below it answer error 9); every other command succeeds with an
// empty reply. With DULMO_FAKE_LOG set, each command is appended to that
// file as one line, so that a test can follow a program it started.
#include "component/DulmoComand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const ErrorText = "No command tree on this server";

void Log(const std::string& command) {
  const char* file = std::getenv("DULMO_FAKE_LOG");
  if (file == nullptr || *file == '\0')
    return;
  if (std::FILE* out = std::fopen(file, "a")) {
    std::fprintf(out, "%s\n", command.c_str());
    std::fclose(out);
  }
}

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
  const std::string text =
      command != nullptr
          ? std::string(command, static_cast<std::size_t>(std::max(*commandLength, 0)))
          : std::string();
  Log(text);
  const int32_t capacity = replyLength != nullptr ? std::max(*replyLength, 0) : 0;
  if (replyLength != nullptr)
    *replyLength = 0;
  if (StartsWith(text, "System,Comands,"))
    return 9;
  if (StartsWith(text, "System,Info,ErrText,") && reply != nullptr && replyLength != nullptr) {
    const int32_t length = std::min(static_cast<int32_t>(std::strlen(ErrorText)), capacity);
    std::memcpy(reply, ErrorText, static_cast<std::size_t>(length));
    *replyLength = length;
  }
  return 0;
}
