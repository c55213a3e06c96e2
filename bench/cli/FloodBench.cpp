// dulmo run while the hostile library floods it from four threads, faster
// than one thread delivers: how many steps run in the first seconds and the
// peak memory of the process by then. With --baseline OLD_DULMO an earlier
// build runs the same, right after, for the figures side by side.
//   cli_flood_bench [--baseline OLD_DULMO] [--seconds N]
// Each program is killed at the end of its time (a flood of 200 million
// notifications would keep it busy far longer); the benchmark limits the
// address space of the programs to 6 GB, so that a build that stores the
// flood cannot take the machine's memory.
#include "bench/PeakMemory.h"
#include "bench/cli/Spawn.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using namespace clibench;

struct TFlood {
  long steps = 0;
  long peakKb = 0;
};

long CountPasses(const std::string& file) {
  std::ifstream in(file);
  long passes = 0;
  for (std::string line; std::getline(in, line);)
    passes += line.rfind("PASS ", 0) == 0 ? 1 : 0;
  return passes;
}

// Runs program on the script for seconds, then reads what it did and kills
// it. Standard output goes to a file, which dulmo writes out at least every
// tenth of a second.
TFlood Flood(const std::string& program, const std::string& dir, int seconds) {
  const std::string script = dir + "/flood.dls";
  const std::string out = dir + "/out.txt";
  std::ofstream(script) << "Hostile,Storm,50000000,4\nrepeat 1000000\n  Hostile,Silent, -> *\n"
                           "end\nHostile,Calm,\n";
  const pid_t pid = StartProcess({program, "-L", DULMO_FAKES_DIR "/hostile", "run", script}, out);
  TFlood flood;
  if (pid < 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return flood;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  flood.peakKb = bench::PeakRssKb(std::to_string(pid));
  // What was written by now, a tenth of a second later at most.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  flood.steps = CountPasses(out);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return flood;
}

} // namespace

int main(int argc, char** argv) {
  std::string baseline;
  int seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--baseline") == 0)
      baseline = argv[i + 1];
    else if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  const rlimit space{6L << 30, 6L << 30};
  setrlimit(RLIMIT_AS, &space);
  const std::string dir = TempDir();
  std::printf("dulmo run under a flood of 4 posting threads, the first %d s:\n", seconds);
  const TFlood now = Flood(DULMO_PROGRAM, dir, seconds);
  std::printf("  this build %8ld steps, peak RSS %8ld kB\n", now.steps, now.peakKb);
  if (!baseline.empty()) {
    const TFlood before = Flood(baseline, dir, seconds);
    std::printf("  baseline   %8ld steps, peak RSS %8ld kB  %s\n", before.steps, before.peakKb,
                baseline.c_str());
    std::printf("steps: %.0f times the baseline's; peak memory: %.3f of the baseline's\n",
                before.steps > 0 ? static_cast<double>(now.steps) / before.steps : 0.0,
                before.peakKb > 0 ? static_cast<double>(now.peakKb) / before.peakKb : 0.0);
  }
  std::filesystem::remove_all(dir);
  return now.steps > 0 ? 0 : 1;
}
