// What dulmo capture costs the program it runs: scriptor sending 1,000
// SELECT APDUs on the virtual PC/SC stack, with and without the capture,
// side by side in one run (each way goes first in half of the rounds),
// whole processes. The replay of the same capture (--fast) is shown
// beside, and the capture's share split in two: scriptor started through
// env(1) without and with the capture's library (what dulmo capture hands
// it), which leaves dulmo's own process out. Run through tests/server/pcsc/run_with_stack.sh, which
// starts pcscd with vpcd.
#include "bench/cli/Spawn.h"
#include "bench/pcsc/PlainCard.h"

#include <dlfcn.h>
#include <winscard.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace clibench;
using namespace pcscbench;
constexpr int Apdus = 1000;
constexpr int Rounds = 21;
// The most the capture may cost, as a ratio of the medians.
constexpr double Goal = 1.05;

int Run(TPlainCard&) {
  const std::string dir = TempDir();
  const std::string script = dir + "/select.txt";
  {
    std::ofstream apdus(script);
    for (int i = 0; i < Apdus; ++i)
      apdus << "00 A4 00 0C 02 3F 00\n";
  }
  const std::string capture = dir + "/capture.dlr";
  const std::vector<std::string> plain = {"scriptor", "-r", Reader, script};
  std::vector<std::string> captured = {DULMO_PROGRAM, "capture", "--record", capture, "--"};
  captured.insert(captured.end(), plain.begin(), plain.end());
  std::vector<std::string> replayed = {DULMO_PROGRAM, "replay", "--fast", capture, "--"};
  replayed.insert(replayed.end(), plain.begin(), plain.end());
  std::vector<std::string> envPlain = {"env"};
  envPlain.insert(envPlain.end(), plain.begin(), plain.end());
  // The system's library, which this benchmark links, is the one the
  // capture's library forwards to.
  Dl_info system{};
  if (dladdr(reinterpret_cast<void*>(&SCardEstablishContext), &system) == 0 ||
      system.dli_fname == nullptr) {
    std::printf("cannot tell where the system's PC/SC library is\n");
    return 1;
  }
  std::vector<std::string> envLibrary = {"env", "LD_LIBRARY_PATH=" DULMO_CAPTURE_LIBRARY_DIR,
                                         "DULMO_CAPTURE_FILE=" + dir + "/library.dlr",
                                         std::string("DULMO_CAPTURE_LIBRARY=") + system.dli_fname};
  envLibrary.insert(envLibrary.end(), plain.begin(), plain.end());
  TimeProcess(plain, dir + "/warm.out"); // warm up
  std::vector<double> without, with, replay, envWithout, envWith;
  for (int round = 0; round < Rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      if ((round + k) % 2 == 0)
        envWithout.push_back(TimeProcess(envPlain, dir + "/env.out"));
      else
        envWith.push_back(TimeProcess(envLibrary, dir + "/library.out"));
    }
    for (int k = 0; k < 2; ++k) {
      if ((round + k) % 2 == 0)
        without.push_back(TimeProcess(plain, dir + "/plain.out"));
      else
        with.push_back(TimeProcess(captured, dir + "/captured.out"));
    }
    replay.push_back(TimeProcess(replayed, dir + "/replayed.out"));
  }
  for (const auto* series : {&without, &with, &replay, &envWithout, &envWith})
    for (const double v : *series)
      if (v < 0) {
        std::printf("a run failed (see %s)\n", dir.c_str());
        return 1;
      }
  const double a = Median(without);
  const double b = Median(with);
  const double c = Median(replay);
  std::printf("scriptor sending %d SELECT APDUs to \"%s\", whole process, medians of %d rounds\n",
              Apdus, Reader, Rounds);
  std::printf("  without the capture          %8.1f ms  1.00x\n", a);
  std::printf("  dulmo capture                %8.1f ms  %.3fx\n", b, b / a);
  std::printf("  dulmo replay --fast, no pcscd needed %8.1f ms  %.3fx\n", c, c / a);
  const double d = Median(envWithout);
  const double e = Median(envWith);
  std::printf("  of which, started through env without dulmo: %.1f ms without, %.1f ms with the "
              "capture's library: %.3fx\n",
              d, e, e / d);
  std::printf("the capture costs %.3fx (goal: at most %.2f): %s\n", b / a, Goal,
              b / a <= Goal ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return 0;
}

} // namespace

int main() {
  return RunWithCard(Run);
}
