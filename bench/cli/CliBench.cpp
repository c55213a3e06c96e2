// dulmo against the simulated server, measured side by side in one run:
//   - dulmo run of a 10,000-step Card,Echo, script, as a whole process,
//     against a plain C++ loop that calls the library's entry point
//     directly (also a whole process: this program started with --plain);
//     and the same 10,000 commands through TSmartCard::ExecCommand with its
//     notifications pumped, in this process;
//   - dulmo exec (start, activate, one command, exit) as a whole process.
// The rounds alternate their order, so that drift of the machine hits every
// way alike; medians are shown.
#include "bench/cli/Spawn.h"
#include "component/DulmoC32.h"
#include "component/DulmoComand.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using namespace clibench;
constexpr int Steps = 10000;
constexpr int Rounds = 5;
constexpr int ExecRuns = 20;
const uint8_t Request[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                             0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
const std::string Library = std::string(DULMO_SIMSERVER_DIR) + "/DULMO32.DLL";

// The plain loop: open a connection, send the commands, check each reply,
// close. Prints its own loop time; the exit code says whether every reply
// was right.
int Plain(int steps) {
  void* module = dlopen(Library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr)
    return 2;
  const auto call = reinterpret_cast<TDulmoComand>(dlsym(module, DULMO_ENTRY_NAME));
  int32_t handle = -1;
  int32_t zero = 0;
  int32_t zero2 = 0;
  int32_t zero3 = 0;
  if (call == nullptr || call(&handle, nullptr, &zero, nullptr, &zero2, nullptr, &zero3) > 0)
    return 2;
  const char command[] = "Card,Echo,";
  std::vector<uint8_t> buffer(32000);
  int good = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < steps; ++i) {
    std::memcpy(buffer.data(), Request, sizeof Request);
    int32_t commandLength = sizeof command - 1;
    int32_t requestLength = sizeof Request;
    int32_t replyLength = static_cast<int32_t>(buffer.size());
    const int32_t result = call(&handle, command, &commandLength, buffer.data(), &requestLength,
                                buffer.data(), &replyLength);
    good += result <= 0 && replyLength == sizeof Request &&
            std::memcmp(buffer.data(), Request, sizeof Request) == 0;
  }
  const double ms = Ms(Clock::now() - t0);
  int32_t length = 15;
  call(&handle, "System,Destroy,", &length, nullptr, &zero2, nullptr, &zero3);
  dlclose(module);
  std::printf("%.3f\n", ms);
  return good == steps ? 0 : 1;
}

double ComponentLoop(int steps) {
  TSmartCard card(nullptr);
  std::filesystem::current_path(DULMO_SIMSERVER_DIR);
  card.SetAutoUnlock(true);
  card.OnProgress = [](TObject*, int32_t, int32_t) {};
  card.SetActive(true);
  std::vector<uint8_t> buffer(32000);
  const auto t0 = Clock::now();
  for (int i = 0; i < steps; ++i) {
    std::memcpy(buffer.data(), Request, sizeof Request);
    card.ExecCommand("Card,Echo,", buffer.data(), sizeof Request, buffer.data(), 32000);
    PumpMessages(1024);
  }
  return Ms(Clock::now() - t0);
}

double ReadNumber(const std::string& file) {
  std::ifstream in(file);
  double value = -1;
  in >> value;
  return value;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--plain") == 0)
    return Plain(std::atoi(argv[2]));
  unsetenv("DULMO_SIM_SCENARIO");
  const std::string dir = TempDir();
  const std::string script = dir + "/echo.dls";
  {
    std::ofstream out(script);
    const std::string hex = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
    for (int i = 0; i < Steps; ++i)
      out << "Card,Echo, " << hex << " -> " << hex << "\n";
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  std::vector<double> runWhole, runSteps, plainWhole, plainLoop, componentLoop;
  const auto runDulmo = [&] {
    const double ms =
        TimeProcess({DULMO_PROGRAM, "-L", DULMO_SIMSERVER_DIR, "run", script}, dir + "/run.out");
    runWhole.push_back(ms);
    runSteps.push_back(RunSeconds(dir + "/run.out"));
    return ms >= 0;
  };
  const auto runPlain = [&] {
    const double ms = TimeProcess({self, "--plain", std::to_string(Steps)}, dir + "/plain.out");
    plainWhole.push_back(ms);
    plainLoop.push_back(ReadNumber(dir + "/plain.out"));
    return ms >= 0;
  };
  for (int round = 0; round < Rounds; ++round) {
    const bool ok = round % 2 == 0 ? runDulmo() && runPlain() : runPlain() && runDulmo();
    if (!ok) {
      std::printf("a run failed (see %s)\n", dir.c_str());
      return 1;
    }
  }
  for (int round = 0; round < Rounds; ++round)
    componentLoop.push_back(ComponentLoop(Steps));

  std::vector<double> exec;
  for (int i = 0; i < ExecRuns; ++i)
    exec.push_back(TimeProcess(
        {DULMO_PROGRAM, "-L", DULMO_SIMSERVER_DIR, "exec", "Card,Echo,", "00 A4 00 0C"}));

  const double whole = Median(runWhole);
  const double plain = Median(plainWhole);
  const double steps = Median(runSteps);
  const double loop = Median(plainLoop);
  const double component = Median(componentLoop);
  std::printf("dulmo against the simulated server, %d-step Card,Echo, script (16 bytes, each "
              "reply checked), medians of %d rounds\n",
              Steps, Rounds);
  std::printf("  plain loop on the entry point, whole process  %9.1f ms  1.00x\n", plain);
  std::printf("  dulmo run, whole process                       %9.1f ms  %.2fx\n", whole,
              whole / plain);
  std::printf("  plain loop on the entry point, the loop alone  %9.1f ms  %6.2f us/step  1.00x\n",
              loop, loop * 1000 / Steps);
  std::printf("  TSmartCard::ExecCommand + pump, the loop alone %9.1f ms  %6.2f us/step  %.2fx\n",
              component, component * 1000 / Steps, component / loop);
  std::printf("  dulmo run, its steps alone                     %9.1f ms  %6.2f us/step  %.2fx\n",
              steps, steps * 1000 / Steps, steps / loop);
  std::printf("dulmo run / plain loop, whole processes = %.2f (goal: at most 1.2): %s\n",
              whole / plain, whole / plain <= 1.2 ? "met" : "NOT met");
  std::printf("dulmo exec Card,Echo, as a whole process (start, activate, one command, exit): "
              "median %.1f ms of %d runs\n",
              Median(exec), ExecRuns);
  std::filesystem::remove_all(dir);
  return 0;
}
