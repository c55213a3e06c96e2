// The two importers of dulmo convert (scriptor scripts, .dump traces) on
// any text: a refusal names the file and its line and leaves nothing; what
// is read is written as a script the script reader takes, as a scriptor
// script without a line that scriptor stops at, and as a .dump that reads
// back to the same exchanges.
#include "script/Convert.h"
#include "script/Script.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void MustParse(const std::string& dls) {
  TScript script;
  std::string error;
  if (!ParseScript(dls, "dls", script, error))
    std::abort(); // convert wrote a script that dulmo run refuses
}

// scriptor stops at any line that holds "exit", in any letter case.
void MustNotStopScriptor(const std::string& scriptor) {
  std::string lower = scriptor;
  for (char& c : lower)
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower.find("exit") != std::string::npos)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::vector<TConvStep> steps;
  if (ImportScriptor(text, "fuzz", steps, error)) {
    MustParse(WriteDls(steps, {}));
    std::string scriptor;
    if (WriteScriptor(steps, scriptor, error)) {
      MustNotStopScriptor(scriptor);
      std::vector<TConvStep> back;
      if (!ImportScriptor(scriptor, "back", back, error) || back.size() != steps.size())
        std::abort(); // scriptor -> steps -> scriptor loses nothing
    }
  } else if (error.rfind("fuzz:", 0) != 0 || !steps.empty()) {
    std::abort();
  }
  recording::Recording read;
  if (!ImportDump(text, "fuzz", read, error)) {
    if (error.rfind("fuzz:", 0) != 0 || !read.entries.empty())
      std::abort();
    return 0;
  }
  TConvertOptions masked;
  masked.maskIns.insert(0x84);
  MustParse(WriteDls(StepsFromRecording(read, "fuzz"), masked));
  std::string scriptor;
  WriteScriptor(StepsFromRecording(read, "fuzz"), scriptor, error);
  MustNotStopScriptor(scriptor);
  recording::Recording again;
  if (!ImportDump(WriteDump(read, "fuzz"), "again", again, error) ||
      again.entries.size() != read.entries.size())
    std::abort();
  for (std::size_t i = 0; i < read.entries.size(); ++i)
    if (again.entries[i].exchange.request != read.entries[i].exchange.request ||
        again.entries[i].exchange.reply != read.entries[i].exchange.reply)
      std::abort();
  return 0;
}
