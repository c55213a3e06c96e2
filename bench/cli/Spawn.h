// Starting a program as a whole process and timing it, for the benchmarks
// of dulmo.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace clibench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// What a process did: its wall time in ms, its peak resident memory in kB
// and its exit code (-1 when it did not start or did not exit).
struct TProcessRun {
  double ms = -1;
  long maxRssKb = 0;
  int code = -1;
};

// Starts program with args, standard output into outFile (or /dev/null)
// and standard error and input on /dev/null; its process id, or -1.
inline pid_t StartProcess(const std::vector<std::string>& args, const std::string& outFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                   outFile.empty() ? "/dev/null" : outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

// Runs program with args as StartProcess does, and waits for it. An old
// outFile is removed before the clock starts: truncating a long output of
// the run before would be timed with this one.
inline TProcessRun RunProcess(const std::vector<std::string>& args,
                              const std::string& outFile = "") {
  if (!outFile.empty())
    unlink(outFile.c_str());
  const auto t0 = Clock::now();
  const pid_t pid = StartProcess(args, outFile);
  TProcessRun run;
  if (pid < 0)
    return run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.ms = Ms(Clock::now() - t0);
  run.maxRssKb = usage.ru_maxrss;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The wall time in ms of RunProcess, or -1 when the program could not start
// or did not exit with expectedCode.
inline double TimeProcess(const std::vector<std::string>& args, const std::string& outFile = "",
                          int expectedCode = 0) {
  const TProcessRun run = RunProcess(args, outFile);
  return run.code == expectedCode ? run.ms : -1;
}

// One run of each way in this round, each going first in every other round
// so that both meet the same machine load; the times go to their series.
struct TTimedWay {
  const std::vector<std::string>& args;
  std::string outFile;
  std::vector<double>& times;
};
inline void TimeInTurns(int round, const TTimedWay& a, const TTimedWay& b) {
  for (int k = 0; k < 2; ++k) {
    const TTimedWay& way = (round + k) % 2 == 0 ? a : b;
    way.times.push_back(TimeProcess(way.args, way.outFile));
  }
}

inline double Median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The time of dulmo run's summary line ("N steps: ... in 12.345 ms"), in ms.
inline double RunSeconds(const std::string& outFile) {
  std::ifstream in(outFile);
  std::string line;
  double ms = -1;
  while (std::getline(in, line)) {
    const auto at = line.find(" failed, in ");
    if (at == std::string::npos)
      continue;
    // In the steps' units ("12.345 ms", "0.481 \u00B5s"); an earlier build
    // gives seconds.
    std::size_t used = 0;
    const double value = std::stod(line.substr(at + 12), &used);
    const std::string unit = line.substr(at + 12 + used, 4);
    ms = unit.rfind(" ms", 0) == 0        ? value
         : unit.rfind(" \u00B5s", 0) == 0 ? value / 1000
                                          : value * 1000;
  }
  return ms;
}

// A directory of the benchmark's own, which it removes at the end; none to
// be had ends the program (falling back to /tmp would remove all of it).
inline std::string TempDir() {
  std::string pattern = "/tmp/dulmo-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("cannot create a directory in /tmp");
    std::exit(1);
  }
  return pattern;
}

} // namespace clibench
