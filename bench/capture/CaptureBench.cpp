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
  // scriptor's words behind these.
  const auto before = [&plain](std::vector<std::string> words) {
    words.insert(words.end(), plain.begin(), plain.end());
    return words;
  };
  const auto captured = before({DULMO_PROGRAM, "capture", "--record", capture, "--"});
  const auto replayed = before({DULMO_PROGRAM, "replay", "--fast", capture, "--"});
  const auto envPlain = before({"env"});
  // The system's library, which this benchmark links, is the one the
  // capture's library forwards to.
  Dl_info system{};
  if (dladdr(reinterpret_cast<void*>(&SCardEstablishContext), &system) == 0 ||
      system.dli_fname == nullptr) {
    std::printf("cannot tell where the system's PC/SC library is\n");
    return 1;
  }
  const auto envLibrary = before({"env", "LD_LIBRARY_PATH=" DULMO_CAPTURE_LIBRARY_DIR,
                                  "DULMO_CAPTURE_FILE=" + dir + "/library.dlr",
                                  std::string("DULMO_CAPTURE_LIBRARY=") + system.dli_fname});
  TimeProcess(plain, dir + "/warm.out"); // warm up
  std::vector<double> without, with, replay, envWithout, envWith;
  for (int round = 0; round < Rounds; ++round) {
    TimeInTurns(round, {envPlain, dir + "/env.out", envWithout},
                {envLibrary, dir + "/library.out", envWith});
    TimeInTurns(round, {plain, dir + "/plain.out", without},
                {captured, dir + "/captured.out", with});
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
