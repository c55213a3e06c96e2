// What the PC/SC DULMO32.DLL's reader questions cost, side by side with the
// libraries of other builds, in one run on the virtual stack with a card in
// the first reader: Device,Info,Index, and Device,List, each asked back to
// back; Device,Info, right after Card,Connect, (a question that must see
// what the client just changed); System,Info,Version, (the entry point
// alone, which asks PC/SC nothing). Each library runs in a child process of
// its own (libpcsclite keeps one copy of the readers' states per process),
// the children of a round one after the other in a turning order.
//
// Usage (through tests/server/pcsc/run_with_stack.sh):
//   pcsc_query_bench [--baseline NAME=DIR]...
// DIR holds the DULMO32.DLL of another build.
#include "bench/pcsc/PlainCard.h"
#include "component/DulmoComand.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rounds = 5;
constexpr int Samples = 200;    // of each back-to-back question, per round
constexpr int AfterChange = 40; // of Device,Info, after Card,Connect, per round
constexpr const char* Measure = "--measure";

struct TQuestion {
  const char* label;
  const char* command;
  const char* before; // sent first, not timed; null: none
  int samples;
};
const TQuestion Questions[] = {
    {"Device,Info,Index,", "Device,Info,Index,", nullptr, Samples},
    {"Device,List,", "Device,List,", nullptr, Samples},
    {"Device,Info, after Card,Connect,", "Device,Info,", "Card,Connect,", AfterChange},
    {"System,Info,Version, (no PC/SC)", "System,Info,Version,", nullptr, Samples},
};

class TLibrary {
public:
  explicit TLibrary(const std::string& dir) {
    FModule = dlopen((dir + "/" DULMO_LIBRARY_NAME).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (FModule != nullptr)
      FEntry = reinterpret_cast<TDulmoComand>(dlsym(FModule, DULMO_ENTRY_NAME));
    int32_t none = 0;
    if (FEntry != nullptr && FEntry(&FHandle, nullptr, &none, nullptr, &none, nullptr, &none) > 0)
      FHandle = -1;
  }
  ~TLibrary() {
    if (FHandle > 0)
      Call("System,Destroy,");
    if (FModule != nullptr)
      dlclose(FModule);
  }
  TLibrary(const TLibrary&) = delete;
  TLibrary& operator=(const TLibrary&) = delete;

  bool Open() const { return FHandle > 0; }
  // The reply, or "error N".
  std::string Call(const std::string& command) {
    std::string text = command;
    auto length = static_cast<int32_t>(text.size());
    int32_t none = 0;
    FReply.assign(4096, '\0');
    auto capacity = static_cast<int32_t>(FReply.size());
    int32_t handle = FHandle;
    const int32_t rc = FEntry(&handle, text.data(), &length, nullptr, &none,
                              reinterpret_cast<uint8_t*>(FReply.data()), &capacity);
    if (rc > 0)
      return "error " + std::to_string(rc);
    FReply.resize(static_cast<std::size_t>(capacity));
    return FReply;
  }

private:
  void* FModule = nullptr;
  TDulmoComand FEntry = nullptr;
  int32_t FHandle = -1;
  std::string FReply;
};

// The child: one line per question, its label, a tab and the times in µs.
int MeasureLibrary(const std::string& dir) {
  TLibrary library(dir);
  if (!library.Open()) {
    std::printf("cannot open the library in %s\n", dir.c_str());
    return 1;
  }
  // The monitor connects the card in reader 0 and the choice settles on it.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (library.Call("Device,Info,Index,") != "0" && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (library.Call("Device,Info,Index,") != "0") {
    std::printf("the card in reader 0 was not chosen\n");
    return 1;
  }
  for (const TQuestion& q : Questions) {
    for (int i = 0; i < 20; ++i) // warm up
      library.Call(q.command);
    std::printf("%s\t", q.label);
    for (int i = 0; i < q.samples; ++i) {
      if (q.before != nullptr && library.Call(q.before).rfind("error", 0) == 0) {
        std::printf("\n%s failed\n", q.before);
        return 1;
      }
      const auto t0 = Clock::now();
      const std::string reply = library.Call(q.command);
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      if (reply.rfind("error", 0) == 0) {
        std::printf("\n%s: %s\n", q.command, reply.c_str());
        return 1;
      }
      std::printf("%.1f ", us);
    }
    std::printf("\n");
  }
  return 0;
}

// Runs this program with --measure dir; its output, or empty on a failure.
std::string RunChild(const std::string& dir) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string out = std::filesystem::temp_directory_path() / "pcsc_query_bench.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(Measure),
                             const_cast<char*>(dir.c_str()), nullptr};
  pid_t pid = 0;
  const bool started =
      posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (!started || waitpid(pid, &status, 0) != pid)
    return {};
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("%s: %s\n", dir.c_str(), text.str().c_str());
    return {};
  }
  return text.str();
}

// A time given in µs, in µs below a millisecond, else in ms.
std::string Time(double us) {
  char text[32];
  if (us < 1000)
    std::snprintf(text, sizeof text, "%7.1f us", us);
  else
    std::snprintf(text, sizeof text, "%7.3f ms", us / 1000);
  return text;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

struct TBuild {
  std::string name;
  std::string dir;
  std::map<std::string, std::vector<double>> times; // by label, in µs
};

int Compare(std::vector<TBuild>& builds) {
  for (int round = 0; round < Rounds; ++round) {
    for (std::size_t k = 0; k < builds.size(); ++k) {
      TBuild& build = builds[(k + static_cast<std::size_t>(round)) % builds.size()];
      const std::string out = RunChild(build.dir);
      if (out.empty())
        return 1;
      std::istringstream lines(out);
      for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        std::istringstream values(line.substr(tab + 1));
        for (double us = 0; values >> us;)
          build.times[line.substr(0, tab)].push_back(us);
      }
    }
  }
  std::printf("Reader questions, %d rounds; p50 and p95; the ratio of each p50 to this build's\n",
              Rounds);
  for (const TQuestion& q : Questions) {
    std::printf("  %s (%d a round)\n", q.label, q.samples);
    const double ours = Percentile(builds[0].times[q.label], 0.5);
    for (const TBuild& build : builds) {
      const auto& t = build.times.at(q.label);
      const double p50 = Percentile(t, 0.5);
      std::printf("    %-22s p50 %s  p95 %s  %8.2fx\n", build.name.c_str(), Time(p50).c_str(),
                  Time(Percentile(t, 0.95)).c_str(), p50 / ours);
    }
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], Measure) == 0)
    return MeasureLibrary(argv[2]);
  std::vector<TBuild> builds = {{"this build", DULMO_PCSC_DIR, {}}};
  for (int i = 1; i < argc; ++i) {
    const std::string spec = i + 1 < argc ? argv[i + 1] : "";
    const auto equals = spec.find('=');
    if (std::strcmp(argv[i], "--baseline") != 0 || equals == std::string::npos) {
      std::printf("usage: %s [--baseline NAME=DIR]...\n", argv[0]);
      return 2;
    }
    builds.push_back({spec.substr(0, equals), spec.substr(equals + 1), {}});
    ++i;
  }
  return pcscbench::RunWithCard([&](pcscbench::TPlainCard&) { return Compare(builds); });
}
