// The recording reader on any text: a refusal names the file and says why
// and leaves nothing behind; what it reads is written and read back to the
// same text.
#include "recording/Recording.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  recording::Recording read;
  std::string error;
  if (!recording::ParseRecording(text, "fuzz", read, error)) {
    if (error.rfind("fuzz:", 0) != 0 || !read.entries.empty())
      std::abort();
    return 0;
  }
  const std::string written = recording::Format(read);
  recording::Recording again;
  if (!recording::ParseRecording(written, "again", again, error) ||
      recording::Format(again) != written)
    std::abort(); // what the writer writes, the reader reads
  return 0;
}
