// dulmo on the virtual PC/SC stack, measured side by side in one run:
//   - dulmo run of a 1,000-APDU script (SELECT of the MF, each reply
//     checked for 90 00), as a whole process, against 1,000 plain
//     SCardTransmit calls in this process and against scriptor (pcsc-tools)
//     sending the same APDUs as a whole process;
//   - dulmo exec against the simulated server as a whole process, against
//     one scriptor run of one APDU.
// Run through tests/server/pcsc/run_with_stack.sh, which starts pcscd with vpcd.
#include "bench/cli/Spawn.h"
#include "bench/pcsc/PlainCard.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace clibench;
using namespace pcscbench;
constexpr int Apdus = 1000;
constexpr int Rounds = 3;
constexpr int ExecRuns = 10;

// Milliseconds for count SELECTs, each answered 90 00; -1 on a failure.
double SendSelects(TPlainCard& plain, int count) {
  const auto t0 = Clock::now();
  for (int i = 0; i < count; ++i)
    if (!plain.Send())
      return -1;
  return Ms(Clock::now() - t0);
}

int Run(TPlainCard& plain) {
  const std::string dir = TempDir();
  const std::string script = dir + "/select.dls";
  const std::string apdus = dir + "/select.apdu";
  const std::string oneApdu = dir + "/one.apdu";
  {
    std::ofstream dls(script);
    std::ofstream many(apdus);
    for (int i = 0; i < Apdus; ++i) {
      dls << "Card,Apdu, 00 A4 00 0C 02 3F 00 -> 90 00\n";
      many << "00 A4 00 0C 02 3F 00\n";
    }
    std::ofstream(oneApdu) << "00 A4 00 0C 02 3F 00\n";
  }
  if (SendSelects(plain, 50) < 0) { // warm up
    std::printf("SELECT failed during warm-up\n");
    return 1;
  }
  std::vector<double> direct, runWhole, runSteps, scriptor;
  const std::vector<std::string> dulmoRun = {DULMO_PROGRAM, "-L", DULMO_PCSC_DIR, "run", script};
  const std::vector<std::string> scriptorRun = {"scriptor", "-r", Reader, apdus};
  for (int round = 0; round < Rounds; ++round) {
    // Each way goes first in some of the rounds.
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
      case 0:
        direct.push_back(SendSelects(plain, Apdus));
        break;
      case 1:
        runWhole.push_back(TimeProcess(dulmoRun, dir + "/run.out"));
        runSteps.push_back(RunSeconds(dir + "/run.out"));
        break;
      case 2:
        scriptor.push_back(TimeProcess(scriptorRun));
        break;
      }
    }
  }
  std::vector<double> scriptorOne, exec;
  for (int i = 0; i < ExecRuns; ++i) {
    scriptorOne.push_back(TimeProcess({"scriptor", "-r", Reader, oneApdu}));
    exec.push_back(TimeProcess(
        {DULMO_PROGRAM, "-L", DULMO_SIMSERVER_DIR, "exec", "Card,Echo,", "00 A4 00 0C"}));
  }
  for (const auto* series : {&direct, &runWhole, &runSteps, &scriptor, &scriptorOne, &exec})
    if (std::find_if(series->begin(), series->end(), [](double v) { return v < 0; }) !=
        series->end()) {
      std::printf("a run failed (is pcsc-tools installed? see %s)\n", dir.c_str());
      return 1;
    }

  const double d = Median(direct);
  const double w = Median(runWhole);
  const double s = Median(runSteps);
  const double sc = Median(scriptor);
  std::printf("%d SELECT APDUs (00 A4 00 0C 02 3F 00, each checked for 90 00) on \"%s\", vicc "
              "card, medians of %d rounds\n",
              Apdus, Reader, Rounds);
  std::printf("  plain SCardTransmit, in process    %8.1f ms  1.00x\n", d);
  std::printf("  dulmo run, its steps alone         %8.1f ms  %.2fx\n", s, s / d);
  std::printf("  dulmo run, whole process           %8.1f ms  %.2fx\n", w, w / d);
  std::printf("  scriptor, whole process            %8.1f ms  %.2fx\n", sc, sc / d);
  std::printf("dulmo run (whole process) / SCardTransmit = %.2f (goal: at most 1.1): %s\n", w / d,
              w / d <= 1.1 ? "met" : "NOT met");
  std::printf("dulmo run / scriptor, both whole processes = %.2f (goal: below 1): %s\n", w / sc,
              w < sc ? "met" : "NOT met");
  const double e = Median(exec);
  const double one = Median(scriptorOne);
  std::printf("dulmo exec against the simulated server, whole process: %.1f ms; one scriptor run "
              "of one APDU: %.1f ms; ratio %.2f (medians of %d)\n",
              e, one, e / one, ExecRuns);
  std::filesystem::remove_all(dir);
  return 0;
}

} // namespace

int main() {
  return RunWithCard(Run);
}
