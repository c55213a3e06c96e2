// dulmo against the simulated server, measured side by side in one run:
//   - dulmo run of a 10,000-step Card,Echo, script, as a whole process,
//     against a plain C++ loop that calls the library's entry point
//     directly (also a whole process: this program started with --plain);
//     and the same 10,000 commands through TSmartCard::ExecCommand with its
//     notifications pumped, in this process;
//   - dulmo exec (start, activate, one command, exit) as a whole process.
// With --baseline OLD_DULMO: dulmo run of the same script by this build's
// dulmo and by OLD_DULMO (an earlier build), side by side, and their ratio.
// The rounds alternate their order, so that drift of the machine hits every
// way alike; medians are shown. The whole process is broken down into
// start-up (a one-step script), reading and parsing (a run stopped at its
// failing first step), the steps (as dulmo times them) and the rest, next
// to the same for the plain loop.
#include "bench/cli/Spawn.h"
#include "component/DulmoC32.h"
#include "component/DulmoComand.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

namespace {

using namespace clibench;
constexpr int Steps = 10000;
constexpr int Rounds = 7;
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

// Figures of one round, in ms.
struct TRound {
  double whole = 0;    // dulmo run of the script, whole process
  double steps = 0;    // its steps, as dulmo times them
  double oneStep = 0;  // dulmo run of a one-step script, whole process
  double parsed = 0;   // dulmo run stopped at a failing first step: reads and parses it all
  double plain = 0;    // the plain loop, whole process
  double loop = 0;     // its loop
  double plainOne = 0; // the plain loop of one call, whole process
};

std::string WriteScript(const std::string& file, const std::string& first, int steps) {
  std::ofstream out(file);
  const std::string hex = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
  out << first;
  for (int i = 0; i < steps; ++i)
    out << "Card,Echo, " << hex << " -> " << hex << "\n";
  return file;
}

template <typename TField> double MedianOf(const std::vector<TRound>& rounds, TField field) {
  std::vector<double> values;
  for (const TRound& r : rounds)
    values.push_back(field(r));
  return Median(values);
}

void Row(const char* what, double dulmo, std::optional<double> plain) {
  if (plain)
    std::printf("  %-52s %9.1f  %9.1f\n", what, dulmo, *plain);
  else
    std::printf("  %-52s %9.1f          -\n", what, dulmo);
}

// dulmo run of the 10,000-step script by this build's dulmo and by another
// one (an earlier build, given with --baseline), side by side: the rounds
// alternate which goes first. Both run against this build's simulated
// server. Half the steps expect their reply with XX wildcards, so the
// matching of masks counts too.
int CompareWithBaseline(const std::string& baseline) {
  const std::string dir = TempDir();
  std::string script;
  {
    std::ofstream out(dir + "/echo.dls");
    const std::string hex = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
    const std::string masked = "00 01 XX 03 04 XX 06 07 08 XX 0A 0B XX 0D 0E XX";
    for (int i = 0; i < Steps; ++i)
      out << "Card,Echo, " << hex << " -> " << (i % 2 ? masked : hex) << "\n";
    script = dir + "/echo.dls";
  }
  constexpr int BaselineRounds = 15;
  std::vector<double> now;
  std::vector<double> before;
  std::vector<double> nowSteps;
  std::vector<double> beforeSteps;
  const auto run = [&](const std::string& program, std::vector<double>& whole,
                       std::vector<double>& steps) {
    const double ms =
        TimeProcess({program, "-L", DULMO_SIMSERVER_DIR, "run", script}, dir + "/run.out");
    whole.push_back(ms);
    steps.push_back(RunSeconds(dir + "/run.out"));
    return ms >= 0 && steps.back() >= 0;
  };
  for (int round = 0; round < BaselineRounds; ++round) {
    const bool first = round % 2 == 0;
    if (!run(first ? DULMO_PROGRAM : baseline, first ? now : before,
             first ? nowSteps : beforeSteps) ||
        !run(first ? baseline : DULMO_PROGRAM, first ? before : now,
             first ? beforeSteps : nowSteps)) {
      std::printf("a run failed (see %s)\n", dir.c_str());
      return 1;
    }
  }
  const double ratio = Median(now) / Median(before);
  std::printf("dulmo run of %d Card,Echo, steps (half with XX masks), whole process, medians of "
              "%d rounds side by side\n",
              Steps, BaselineRounds);
  std::printf("  this build %9.1f ms (steps %7.1f ms)\n", Median(now), Median(nowSteps));
  std::printf("  baseline   %9.1f ms (steps %7.1f ms)  %s\n", Median(before), Median(beforeSteps),
              baseline.c_str());
  std::printf("this build / baseline = %.3f (goal: at most 1.05): %s\n", ratio,
              ratio <= 1.05 ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--plain") == 0)
    return Plain(std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "--baseline") == 0) {
    unsetenv("DULMO_SIM_SCENARIO");
    return CompareWithBaseline(argv[2]);
  }
  unsetenv("DULMO_SIM_SCENARIO");
  const std::string dir = TempDir();
  const std::string script = WriteScript(dir + "/echo.dls", "", Steps);
  const std::string one = WriteScript(dir + "/one.dls", "", 1);
  // The first step fails and --stop-on-fail ends the run there: the whole
  // script is read and parsed, one step runs.
  const std::string stopped = WriteScript(dir + "/stopped.dls", "Card,Echo, 01 -> 02\n", Steps);
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const auto dulmoRun = [&](const std::vector<std::string>& args, int code = 0) {
    std::vector<std::string> all = {DULMO_PROGRAM, "-L", DULMO_SIMSERVER_DIR, "run"};
    all.insert(all.end(), args.begin(), args.end());
    return TimeProcess(all, dir + "/run.out", code);
  };
  const auto plainRun = [&](int steps, double& loop) {
    const double ms = TimeProcess({self, "--plain", std::to_string(steps)}, dir + "/plain.out");
    loop = ReadNumber(dir + "/plain.out");
    return ms;
  };
  std::vector<TRound> rounds;
  for (int round = 0; round < Rounds; ++round) {
    TRound r;
    double ignored = 0;
    // Each round starts with another of the five, so that drift of the
    // machine hits every one alike.
    const std::function<bool()> runs[] = {
        [&] {
          r.whole = dulmoRun({script});
          r.steps = RunSeconds(dir + "/run.out");
          return r.whole >= 0 && r.steps >= 0;
        },
        [&] { return (r.oneStep = dulmoRun({one})) >= 0; },
        [&] {
          return (r.parsed = dulmoRun({"--stop-on-fail", stopped}, 1)) >= 0;
        },
        [&] { return (r.plain = plainRun(Steps, r.loop)) >= 0; },
        [&] { return (r.plainOne = plainRun(1, ignored)) >= 0; },
    };
    const int n = static_cast<int>(std::size(runs));
    for (int k = 0; k < n; ++k)
      if (!runs[(round + k) % n]()) {
        std::printf("a run failed (see %s)\n", dir.c_str());
        return 1;
      }
    rounds.push_back(r);
  }
  std::vector<double> componentLoop;
  for (int round = 0; round < Rounds; ++round)
    componentLoop.push_back(ComponentLoop(Steps));

  std::vector<double> exec;
  for (int i = 0; i < ExecRuns; ++i)
    exec.push_back(TimeProcess(
        {DULMO_PROGRAM, "-L", DULMO_SIMSERVER_DIR, "exec", "Card,Echo,", "00 A4 00 0C"}));

  const double whole = MedianOf(rounds, [](const TRound& r) { return r.whole; });
  const double plain = MedianOf(rounds, [](const TRound& r) { return r.plain; });
  const double steps = MedianOf(rounds, [](const TRound& r) { return r.steps; });
  const double loop = MedianOf(rounds, [](const TRound& r) { return r.loop; });
  const double component = Median(componentLoop);
  std::printf("dulmo against the simulated server, %d-step Card,Echo, script (16 bytes, each "
              "reply checked), medians of %d rounds\n",
              Steps, Rounds);
  std::printf("where a whole process's time goes, ms                     dulmo run  plain loop\n");
  Row("start-up, opening the library, 1 step, exit",
      MedianOf(rounds, [](const TRound& r) { return r.oneStep; }),
      MedianOf(rounds, [](const TRound& r) { return r.plainOne; }));
  Row("reading and parsing the script, freeing it at exit",
      MedianOf(rounds, [](const TRound& r) { return r.parsed - r.oneStep; }), std::nullopt);
  Row("the steps", steps, loop);
  Row("the rest: step lines and summary printed, ...",
      MedianOf(rounds, [](const TRound& r) { return r.whole - r.parsed - r.steps; }),
      MedianOf(rounds, [](const TRound& r) { return r.plain - r.plainOne - r.loop; }));
  Row("whole process", whole, plain);
  std::printf("(each row the median of its own per-round figures: rows need not add up)\n");
  std::printf("per step: plain loop %.2f us; TSmartCard::ExecCommand + pump in this process "
              "%.2f us (%.2fx); dulmo run %.2f us (%.2fx)\n",
              loop * 1000 / Steps, component * 1000 / Steps, component / loop, steps * 1000 / Steps,
              steps / loop);
  std::printf("dulmo run / plain loop, whole processes = %.2f (goal: at most 1.2): %s\n",
              whole / plain, whole / plain <= 1.2 ? "met" : "NOT met");
  std::printf("dulmo exec Card,Echo, as a whole process (start, activate, one command, exit): "
              "median %.1f ms of %d runs\n",
              Median(exec), ExecRuns);
  std::filesystem::remove_all(dir);
  return 0;
}
