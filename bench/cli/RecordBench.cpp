// What recording costs: dulmo run of a 1,000-SELECT script on the virtual
// PC/SC stack, with and without --record, side by side in one run (each
// way goes first in half of the rounds). Run through
// tests/server/pcsc/run_with_stack.sh, which starts pcscd with vpcd.
#include "bench/cli/Spawn.h"
#include "bench/pcsc/PlainCard.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace clibench;
using namespace pcscbench;
constexpr int Apdus = 1000;
constexpr int Rounds = 7;
// The most recording may cost, as a ratio of the medians.
constexpr double Goal = 1.05;

int Run(TPlainCard&) {
  const std::string dir = TempDir();
  const std::string script = dir + "/select.dls";
  {
    std::ofstream dls(script);
    for (int i = 0; i < Apdus; ++i)
      dls << "Card,Apdu, 00 A4 00 0C 02 3F 00 -> 90 00\n";
  }
  const std::vector<std::string> plain = {DULMO_PROGRAM, "-L", DULMO_PCSC_DIR, "run", script};
  std::vector<std::string> recorded = plain;
  recorded.insert(recorded.end(), {"--record", dir + "/session.dlr"});
  TimeProcess(plain, dir + "/warm.out"); // warm up
  std::vector<double> without, with;
  for (int round = 0; round < Rounds; ++round)
    TimeInTurns(round, {plain, dir + "/plain.out", without},
                {recorded, dir + "/recorded.out", with});
  for (const auto* series : {&without, &with})
    for (const double v : *series)
      if (v < 0) {
        std::printf("a run failed (see %s)\n", dir.c_str());
        return 1;
      }
  const double a = Median(without);
  const double b = Median(with);
  std::printf("dulmo run of %d SELECT APDUs on \"%s\", whole process, medians of %d rounds\n",
              Apdus, Reader, Rounds);
  std::printf("  without --record   %8.1f ms  1.00x\n", a);
  std::printf("  with --record      %8.1f ms  %.3fx\n", b, b / a);
  std::printf("recording costs %.3fx (goal: at most %.2f): %s\n", b / a, Goal,
              b / a <= Goal ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return 0;
}

} // namespace

int main() {
  return RunWithCard(Run);
}
