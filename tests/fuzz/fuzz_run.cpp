// Whole scripts of dulmo run on any text: parsed as dulmo parses them and
// run by its runner against the simulated card server, loaded in-process
// through the component, with a JUnit report each time. A script never
// crashes the runner, the run ends with 0 or 1, and the report is
// well-formed XML 1.0 whatever the script holds.
//
// Kept quick: repeat blocks run at most twice (once below the second
// level), waits and pauses share a few milliseconds, and the server's slow
// commands are defused (System,Sleep is not sent, System,Notify posts once).
#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/Run.h"
#include "script/Script.h"
#include "textconv/TextLines.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace {

constexpr uint32_t MaxRounds = 2;
constexpr int MaxRepeatedDepth = 2;
constexpr int64_t WaitBudgetMs = 6;

// Two readers, a card in the first, a search that takes no time.
const char* const Scenario = "device 1 Desk\n"
                             "device 3 Door\n"
                             "card 0\n"
                             "searchtime 0\n"
                             "noreader 4\n"
                             "reply Vendor,Serial SN 0042\n"
                             "error Vendor,Format 17 Card is write protected\n";

std::string Folded(const std::string& text) {
  std::string folded = text;
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return folded;
}

// The command without what makes it slow.
void Defuse(std::string& command) {
  const std::string folded = Folded(command);
  if (folded.rfind("system,sleep", 0) == 0) {
    command = "System,Info,Version,";
  } else if (folded.rfind("system,notify", 0) == 0) {
    // System,Notify,code,lparam[,count]: once, the count cut off.
    int commas = 0;
    for (std::size_t i = 0; i < command.size(); ++i)
      if (command[i] == ',' && ++commas == 4) {
        command.resize(i);
        break;
      }
  }
}

// rounds: how often the steps run, from the blocks around them.
void Shorten(std::vector<TStep>& steps, int depth, uint64_t rounds, int64_t& budgetMs) {
  for (TStep& step : steps) {
    switch (step.kind) {
    case TStep::Kind::Command:
      Defuse(step.command);
      break;
    case TStep::Kind::Wait:
    case TStep::Kind::Sleep: {
      const auto ms = std::min<int64_t>(step.milliseconds, 2);
      const auto cost = static_cast<int64_t>(rounds) * ms;
      step.milliseconds = cost <= budgetMs ? ms : 0;
      budgetMs -= cost <= budgetMs ? cost : 0;
      break;
    }
    case TStep::Kind::Timeout:
      // A limit never reached: a call given up on would end the fuzzer.
      if (step.milliseconds > 0)
        step.milliseconds = 60000;
      break;
    case TStep::Kind::Repeat:
      step.count = std::min(step.count, depth < MaxRepeatedDepth ? MaxRounds : 1u);
      Shorten(step.body, depth + 1, rounds * std::max<uint32_t>(step.count, 1), budgetMs);
      break;
    }
  }
}

bool IsXmlChar(uint32_t code) {
  return code == 0x09 || code == 0x0A || code == 0x0D || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The report: UTF-8 of characters XML 1.0 allows, and well-formed.
void CheckReport(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  for (std::size_t i = 0; i < text.size();) {
    uint32_t code = static_cast<uint8_t>(text[i]);
    std::size_t length = 1;
    if (code >= 0x80 && (length = Utf8SequenceAt(text, i, code)) == 0)
      std::abort(); // not UTF-8
    if (!IsXmlChar(code))
      std::abort(); // a character XML forbids
    i += length;
  }
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size()))
    std::abort();
}

struct TFixture {
  TSignalWatch signals;
  std::string dir;
  std::string report;
  std::unique_ptr<TOutput> out;

  TFixture() {
    // The step lines go nowhere; libFuzzer reports on standard error.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
      std::abort();
    close(null);
    out = std::make_unique<TOutput>(false);
    char name[] = "/tmp/fuzz_run.XXXXXX";
    if (mkdtemp(name) == nullptr)
      std::abort();
    dir = name;
    report = dir + "/report.xml";
    const std::string scenario = dir + "/scenario.txt";
    std::ofstream(scenario) << Scenario;
    setenv("DULMO_SIM_SCENARIO", scenario.c_str(), 1);
    // Held open for the whole run, so that the component's load and
    // release of each round do not read the library in again.
    if (dlopen(DULMO_SIMSERVER_DIR "/DULMO32.DLL", RTLD_NOW | RTLD_LOCAL) == nullptr)
      std::abort();
  }
  ~TFixture() { std::filesystem::remove_all(dir); }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFixture& fixture = Fixture();
  std::vector<TScript> scripts(1);
  std::string error;
  if (!ParseScript(std::string(reinterpret_cast<const char*>(data), size), "fuzz.dls", scripts[0],
                   error))
    return 0;
  int64_t budgetMs = WaitBudgetMs;
  Shorten(scripts[0].steps, 0, 1, budgetMs);
  TRunOptions options;
  options.junitFile = fixture.report;
  int code = 0;
  {
    THost host(fixture.signals);
    std::string error;
    if (!host.Activate(DULMO_SIMSERVER_DIR, error))
      std::abort();
    code = RunAction(host, *fixture.out, scripts, options);
  }
  if (fixture.signals.Interrupted())
    std::_Exit(fixture.signals.ExitCode());
  if (code != ExitOk && code != ExitFailed)
    std::abort();
  CheckReport(fixture.report);
  return 0;
}
