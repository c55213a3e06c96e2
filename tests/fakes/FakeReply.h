// What the fake card-server libraries share: the command as text, the
// reply copied into the caller's buffer, and a line appended to a log file
// that a test reads from outside.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// The command's characters; empty for a null command or length, or a
// length below 1.
inline std::string FakeCommandText(const char* command, const int32_t* commandLength) {
  return command != nullptr && commandLength != nullptr && *commandLength > 0
             ? std::string(command, static_cast<std::size_t>(*commandLength))
             : std::string();
}

// Copies as much of bytes into reply as capacity allows (nothing into a null
// reply or for a capacity below 1); returns how many bytes it copied. What
// the library then reports as the length is up to it.
inline int32_t FakeCopyReply(void* reply, int32_t capacity, const void* bytes, std::size_t size) {
  if (reply == nullptr || capacity <= 0)
    return 0;
  const auto n = static_cast<int32_t>(std::min(size, static_cast<std::size_t>(capacity)));
  if (n > 0)
    std::memcpy(reply, bytes, static_cast<std::size_t>(n));
  return n;
}

// The reply a well-behaved library gives: as much of bytes as the capacity
// in *replyLength holds, and that many in *replyLength. Nothing without a
// length.
inline void FakeReply(void* reply, int32_t* replyLength, std::string_view bytes) {
  if (replyLength != nullptr)
    *replyLength = FakeCopyReply(reply, *replyLength, bytes.data(), bytes.size());
}

// Appends line to the file named by the environment variable variable;
// nothing where it is not set or the file cannot be opened.
inline void FakeLogLine(const char* variable, const std::string& line) {
  const char* file = std::getenv(variable);
  if (file == nullptr || *file == '\0')
    return;
  if (std::FILE* out = std::fopen(file, "a")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}
