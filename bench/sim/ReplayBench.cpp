// Memory and time of the simulated server playing a large recording back,
// side by side with the size of the file: a recording of a session's APDUs
// (with a card taken out and put back now and then) is written, then a
// child process loads the server, opens two connections that play it and
// asks each a recorded command; for each it reports the memory it holds,
// its peak while it opened and the time its opening call took.
//
// Usage: replay_bench [megabytes] [--baseline DIR]   (default 60 MB)
// --baseline measures the simulated server of another build too (DIR holds
// its DULMO32.DLL), in the same run.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/ProcStatus.h"
#include "component/DulmoComand.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const std::string ThisServer = DULMO_SIMSERVER_DIR;

using bench::StatusKb;

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string out;
  for (const uint8_t b : bytes) {
    if (!out.empty())
      out += ' ';
    out += Digits[b >> 4];
    out += Digits[b & 15];
  }
  return out;
}

// A recording of at least bytes: SELECT, READ BINARY of 16 bytes, GET
// CHALLENGE of 8, over and over, every 1,000 commands the card taken out
// and put back.
void WriteRecording(const std::string& file, std::size_t bytes) {
  std::ofstream out(file, std::ios::binary);
  out << "dulmo recording 1\ntool replay_bench\nlibrary bench card server\n"
         "device 0 Bench reader\ncurrent 0 auto\natr 3B 80 80 01 01\nprotocol T=1\n";
  std::size_t written = 0;
  uint32_t seed = 12345;
  char time[32];
  for (int64_t n = 0; written < bytes; ++n) {
    const int64_t us = n * 1000;
    std::snprintf(time, sizeof time, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    std::string line = std::string(time).substr(0, std::strlen(time) - 3);
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
    switch (n % 3) {
    case 0:
      request = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, static_cast<uint8_t>(n % 7)};
      reply = {0x90, 0x00};
      break;
    case 1:
      request = {0x00, 0xB0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x10};
      for (int i = 0; i < 16; ++i)
        reply.push_back(static_cast<uint8_t>(n + i));
      reply.insert(reply.end(), {0x90, 0x00});
      break;
    default:
      request = {0x00, 0x84, 0x00, 0x00, 0x08};
      for (int i = 0; i < 8; ++i) {
        seed = seed * 1103515245u + 12345u;
        reply.push_back(static_cast<uint8_t>(seed >> 16));
      }
      reply.insert(reply.end(), {0x90, 0x00});
      break;
    }
    line += " command 0.412ms Card,Apdu, " + Hex(request) + " -> " + Hex(reply) + "\n";
    if (n % 1000 == 999)
      line += std::string(time) + " event CardWait 0\n" + time + " event CardActive 0\n" + time +
              " card \"T=1\" 3B 80 80 01 01\n";
    out << line;
    written += line.size();
  }
}

using Entry = TDulmoComand;

int32_t Open(Entry entry) {
  int32_t handle = -1;
  int32_t a = 0, b = 0, c = 0;
  return entry(&handle, nullptr, &a, nullptr, &b, nullptr, &c) > 0 ? -1 : handle;
}

bool AskRecorded(Entry entry, int32_t handle) {
  char command[] = "Card,Apdu,";
  uint8_t buffer[64] = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};
  int32_t commandLength = sizeof command - 1;
  int32_t requestLength = 7;
  int32_t replyLength = sizeof buffer;
  const int32_t result =
      entry(&handle, command, &commandLength, buffer, &requestLength, buffer, &replyLength);
  return result <= 0 && replyLength == 2 && buffer[0] == 0x90;
}

// Resets the peak RSS (VmHWM) to the RSS now; false where the system
// does not let it.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// The child: the server loaded, then two connections opened one after the
// other. Prints for each the RSS before its opening, after it and at its
// peak, and the time it took.
int Child(const std::string& dir) {
  const std::string library = dir + "/DULMO32.DLL";
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  const auto entry =
      module != nullptr ? reinterpret_cast<Entry>(dlsym(module, DULMO_ENTRY_NAME)) : nullptr;
  if (entry == nullptr)
    return 2;
  for (int k = 0; k < 2; ++k) {
    if (!ResetPeak())
      return 4;
    const long before = StatusKb("VmRSS:");
    const auto t0 = Clock::now();
    const int32_t handle = Open(entry);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (handle <= 0 || !AskRecorded(entry, handle))
      return 3;
    std::printf("%ld %ld %ld %.1f\n", before, StatusKb("VmRSS:"), StatusKb("VmHWM:"), ms);
  }
  return 0;
}

double Mb(long kb) {
  return static_cast<double>(kb) * 1024 / 1e6;
}

// What the child measured of the server in dir: per connection the RSS
// before, after and at the peak (kB) and the time (ms).
struct Measured {
  long before[2] = {}, held[2] = {}, peak[2] = {};
  double ms[2] = {};
};

bool Measure(const char* self, const std::string& dir, const std::string& output, Measured& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--child"),
                  const_cast<char*>(dir.c_str()), nullptr};
  pid_t pid = 0;
  const int started = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  const bool ran = started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
  std::ifstream in(output);
  for (int k = 0; k < 2; ++k)
    in >> out.before[k] >> out.held[k] >> out.peak[k] >> out.ms[k];
  if (!ran || !in)
    std::printf("the server in %s failed (status %d)\n", dir.c_str(), status);
  return ran && static_cast<bool>(in);
}

// Prints the rows of one server; true when it met the goal.
bool Report(const char* name, const Measured& m, double fileMb) {
  bool met = true;
  for (int k = 0; k < 2; ++k) {
    const double held = Mb(m.held[k] - m.before[k]);
    const double peak = Mb(m.peak[k] - m.before[k]);
    std::printf("  %-9s connection %d: held               %8.1f MB  %5.2fx  (opened in %.0f ms)\n",
                name, k + 1, held, held / fileMb, m.ms[k]);
    std::printf("  %-9s connection %d: peak while opening %8.1f MB  %5.2fx\n", name, k + 1, peak,
                peak / fileMb);
    met = met && held <= 3 * fileMb && peak <= 3 * fileMb;
  }
  return met;
}

int Parent(const char* self, std::size_t megabytes, const std::string& baseline) {
  const std::string file = std::filesystem::temp_directory_path() /
                           ("dulmo-replay-bench-" + std::to_string(getpid()) + ".dlr");
  WriteRecording(file, megabytes * 1000 * 1000);
  const double fileMb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  const std::string output = file + ".out";
  setenv("DULMO_SIM_SCENARIO", file.c_str(), 1);
  Measured now, before;
  const bool ok = Measure(self, ThisServer, output, now) &&
                  (baseline.empty() || Measure(self, baseline, output, before));
  std::filesystem::remove(file);
  std::filesystem::remove(output);
  if (!ok)
    return 1;
  std::printf("Replaying a recording of %.1f MB: each connection's memory, side by side with "
              "the file\n",
              fileMb);
  std::printf("  the file                                  %8.1f MB   1.00x\n", fileMb);
  const bool met = Report("this", now, fileMb);
  if (!baseline.empty())
    Report("baseline", before, fileMb);
  std::printf("goal: each connection at most 3x the file, held and at its peak: %s\n",
              met ? "met" : "NOT met");
  return 0;
}

} // namespace

int main(int argc, char* argv[]) {
  if (argc > 2 && std::strcmp(argv[1], "--child") == 0)
    return Child(argv[2]);
  long megabytes = 60;
  std::string baseline;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--baseline") == 0 && i + 1 < argc)
      baseline = argv[++i];
    else
      megabytes = std::atol(argv[i]);
  }
  if (megabytes <= 0 || megabytes > 64) {
    std::fprintf(stderr, "usage: replay_bench [megabytes, 1 to 64] [--baseline SERVER_DIR]\n");
    return 2;
  }
  return Parent(argv[0], static_cast<std::size_t>(megabytes), baseline);
}
