// Reply splitting: CommandToList fed any reply bytes and any reported
// length (negative, beyond the capacity) by the recording fake library.
// Lines stay short texts, carry no CR or LF, and nothing is read beyond the
// reply buffer.
#include "component/DulmoC32.h"
#include "tests/fakes/FakeControl.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {
std::unique_ptr<TSmartCard> Card;
TFakeSetReply SetReply = nullptr;
TFakeReset Reset = nullptr;
} // namespace

// Every input allocates and frees the component's 32 KB reply buffer. In
// the default 256 MB quarantine each of those lands on pages the allocator
// has to map afresh, which costs more than the reply itself; 16 MB still
// holds the buffers of the last few hundred inputs.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::filesystem::current_path(DULMO_FAKES_DIR "/recording");
  Card = std::make_unique<TSmartCard>(nullptr);
  Card->SetActive(true);
  SetReply = reinterpret_cast<TFakeSetReply>(GetProcAddress(Card->LibHandle(), "FakeSetReply"));
  Reset = reinterpret_cast<TFakeReset>(GetProcAddress(Card->LibHandle(), "FakeReset"));
  if (SetReply == nullptr || Reset == nullptr)
    std::abort();
  // The component says goodbye to the library before the library's own
  // statics go at exit.
  std::atexit([] { Card.reset(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4)
    return 0;
  int32_t reported = 0;
  std::memcpy(&reported, data, 4);
  Reset();
  SetReply("Fuzz,", data + 4, static_cast<int32_t>(size - 4), 0, reported);
  TStringList list;
  Card->CommandToList("Fuzz,", &list);
  for (const std::string& line : list.Strings())
    if (line.size() > 255 || line.find_first_of("\r\n") != std::string::npos)
      std::abort();
  return 0;
}
