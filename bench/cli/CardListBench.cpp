// What a list of known cards costs dulmo atr: the peak memory and the time
// of the whole process with lists of 16 MiB (long patterns, patterns that
// make a backtracking matcher slow, many small cards) and with the
// installed list, side by side with no list in the same run. The memory
// the list adds is given as a multiple of the file's size.
//
// Usage: cli_cardlist_bench [rounds]   (default 5)
#include "bench/cli/Spawn.h"

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace clibench;

constexpr std::size_t ListBytes = 16 * 1024 * 1024;
// The most the list may add to the process, as a multiple of the file.
constexpr double Goal = 3.0;

struct TSample {
  double ms = -1;
  long peakKb = 0;
};

// dulmo atr with the list in file (empty: none); its wall time and peak
// resident memory.
TSample RunAtr(const std::string& file) {
  setenv("DULMO_CARD_LIST", file.c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {DULMO_PROGRAM, "atr", "3B 02 14 50"};
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  TSample sample;
  if (started != 0)
    return sample;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    sample.ms = Ms(Clock::now() - t0);
    sample.peakKb = usage.ru_maxrss;
  }
  return sample;
}

// A list of about ListBytes made of copies of entry, numbered.
std::string Write(const std::string& dir, const std::string& name,
                  const std::string& (*entry)(std::size_t)) {
  const std::string file = dir + "/" + name;
  std::ofstream out(file, std::ios::binary);
  std::size_t written = 0;
  for (std::size_t i = 0; written < ListBytes; ++i) {
    const std::string& text = entry(i);
    out << text;
    written += text.size();
  }
  return file;
}

// A pattern of 500 characters that no ATR of a few bytes matches.
const std::string& LongPattern(std::size_t) {
  static const std::string text = [] {
    std::string pattern = "3B";
    while (pattern.size() < 497)
      pattern += " ..";
    return pattern + "\n\tA card with a long pattern\n";
  }();
  return text;
}

// A pattern of 500 characters of ".*": each text position can be any of them.
const std::string& StarPattern(std::size_t) {
  static const std::string text = [] {
    std::string pattern;
    while (pattern.size() < 498)
      pattern += ".*";
    return pattern + "X\n\tnever\n";
  }();
  return text;
}

const std::string& SmallCard(std::size_t i) {
  static std::string text;
  static constexpr char Digits[] = "0123456789ABCDEF";
  text = std::string("3B 02 ") + Digits[(i >> 4) & 15] + Digits[i & 15] + " 5.\n\tc\n";
  return text;
}

struct TList {
  const char* what;
  std::string file;
};

} // namespace

int main(int argc, char* argv[]) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string dir = TempDir();
  std::vector<TList> lists = {
      {"no list", ""},
      {"16 MiB of 500-character patterns", Write(dir, "long.txt", LongPattern)},
      {"16 MiB of 500-character .* patterns", Write(dir, "star.txt", StarPattern)},
      {"16 MiB of small cards", Write(dir, "small.txt", SmallCard)},
  };
  const std::string installed = "/usr/share/pcsc/smartcard_list.txt";
  if (std::filesystem::exists(installed))
    lists.push_back({"the installed list", installed});
  std::vector<std::vector<TSample>> samples(lists.size());
  RunAtr(""); // warm up
  for (int round = 0; round < rounds; ++round)
    for (std::size_t k = 0; k < lists.size(); ++k) {
      // Each list goes first in turn.
      const std::size_t i = (k + static_cast<std::size_t>(round)) % lists.size();
      samples[i].push_back(RunAtr(lists[i].file));
    }
  std::printf("dulmo atr 3B 02 14 50, whole process, medians of %d rounds\n", rounds);
  std::printf("  %-36s %10s %9s %8s %11s %13s\n", "list", "file", "time", "ratio", "peak RSS",
              "added/file");
  std::vector<double> ms(lists.size());
  std::vector<double> kb(lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    std::vector<double> times;
    std::vector<double> peaks;
    for (const TSample& s : samples[i]) {
      if (s.ms < 0) {
        std::printf("a run with %s failed\n", lists[i].what);
        std::filesystem::remove_all(dir);
        return 1;
      }
      times.push_back(s.ms);
      peaks.push_back(static_cast<double>(s.peakKb));
    }
    ms[i] = Median(times);
    kb[i] = Median(peaks);
  }
  bool met = true;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const double fileKb =
        lists[i].file.empty()
            ? 0
            : static_cast<double>(std::filesystem::file_size(lists[i].file)) / 1024;
    const double added = fileKb > 0 ? (kb[i] - kb[0]) / fileKb : 0;
    if (fileKb >= ListBytes / 1024 && added > Goal)
      met = false;
    std::printf("  %-36s %7.0f kB %6.1f ms %7.2fx %8.0f kB %12.2fx\n", lists[i].what, fileKb, ms[i],
                ms[i] / ms[0], kb[i], added);
  }
  std::printf("memory the 16 MiB lists add: at most %.1fx the file (goal): %s\n", Goal,
              met ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return 0;
}
