// The capture reader on any text: a refusal names the file and says why;
// each call it reads is written and read back the same; and the capture
// read as a recording of the PC/SC library gives entries that the
// recording's writer writes and its reader reads.
#include "recording/Capture.h"
#include "recording/Recording.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool Same(const std::vector<recording::PcscArgument>& a,
          const std::vector<recording::PcscArgument>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].field != b[i].field || a[i].value.form != b[i].value.form ||
        a[i].value.number != b[i].value.number || a[i].value.bytes != b[i].value.bytes)
      return false;
  return true;
}

class OneCall : public recording::CaptureVisitor {
public:
  void Begin(const recording::CaptureHeader&) override {}
  bool Take(recording::PcscCall& call) override {
    calls.push_back(std::move(call));
    return true;
  }
  std::vector<recording::PcscCall> calls;
};

// Each call written alone and read back.
class RoundTrip : public recording::CaptureVisitor {
public:
  void Begin(const recording::CaptureHeader& header) override {
    FSystem = header.system;
    FHeader = recording::FormatCaptureHeader(header);
  }
  bool Take(recording::PcscCall& call) override {
    std::string text = FHeader;
    recording::AppendCall(text, call, FSystem);
    OneCall again;
    std::string error;
    if (!recording::ReadCapture(text, "again", again, error) || again.calls.size() != 1)
      std::abort(); // what the writer writes, the reader reads
    const recording::PcscCall& back = again.calls[0];
    if (back.function != call.function || back.forwarded != call.forwarded ||
        (!call.forwarded && (back.result != call.result || back.tookUs != call.tookUs ||
                             !Same(back.in, call.in) || !Same(back.out, call.out))))
      std::abort(); // and gets the same call
    return true;
  }

private:
  recording::PcscSystem FSystem = recording::PcscSystem::Linux;
  std::string FHeader;
};

class Entries : public recording::Visitor {
public:
  void Begin(const recording::Header& header) override { text = recording::FormatHeader(header); }
  bool Take(recording::Entry& entry) override {
    recording::AppendEntry(text, entry);
    return true;
  }
  std::string text;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip roundTrip;
  std::string error;
  if (!recording::ReadCapture(text, "fuzz", roundTrip, error)) {
    if (error.rfind("fuzz:", 0) != 0)
      std::abort();
    return 0;
  }
  Entries entries;
  if (!recording::ReadCaptureAsRecording(text, "fuzz", entries, error))
    std::abort(); // it was read once already
  recording::Recording again;
  if (!recording::ParseRecording(entries.text, "entries", again, error))
    std::abort(); // a recording of the PC/SC library, as the recorder writes one
  return 0;
}
