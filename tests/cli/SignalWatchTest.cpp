// The watch of Ctrl-C and SIGTERM on Linux: the program learns of an
// interrupt only once the watch has said so on standard error, so that
// whatever the program prints because of it ("the output is incomplete")
// comes after the notice. Standard error is a full pipe here, so the
// notice waits until the test reads, and the test sees from /proc that the
// watch's thread waits in that write.
#include "cli/Process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto Patience = std::chrono::seconds(30);

// Standard error replaced by a pipe that holds as much as it can take, so
// that the next write to it waits until the test reads; restored at the end.
class TFullStderr {
public:
  TFullStderr() {
    if (pipe(FPipe) != 0)
      return;
    FSaved = dup(STDERR_FILENO);
    dup2(FPipe[1], STDERR_FILENO);
    fcntl(FPipe[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, '.');
    ssize_t wrote = 0;
    while ((wrote = write(FPipe[1], block.data(), block.size())) > 0)
      FFilled += static_cast<std::size_t>(wrote);
    fcntl(FPipe[1], F_SETFL, 0); // the status flags are shared with fd 2
  }
  ~TFullStderr() {
    fcntl(FPipe[0], F_SETFL, O_NONBLOCK);
    std::string rest;
    Read(rest, 0);
    dup2(FSaved, STDERR_FILENO);
    close(FSaved);
    close(FPipe[0]);
    close(FPipe[1]);
  }
  TFullStderr(const TFullStderr&) = delete;
  TFullStderr& operator=(const TFullStderr&) = delete;

  std::size_t Filled() const { return FFilled; }
  // What came after the filling, read until it holds at least length bytes.
  std::string ReadAfterFilling(std::size_t length) {
    std::string all;
    while (all.size() < FFilled + length && Read(all, 30000)) {
    }
    return all.size() > FFilled ? all.substr(FFilled) : std::string();
  }

private:
  bool Read(std::string& into, int timeoutMs) {
    pollfd fd{FPipe[0], POLLIN, 0};
    char buffer[4096];
    if (poll(&fd, 1, timeoutMs) <= 0)
      return false;
    const ssize_t got = read(FPipe[0], buffer, sizeof buffer);
    if (got <= 0)
      return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int FPipe[2] = {-1, -1};
  int FSaved = -1;
  std::size_t FFilled = 0;
};

// The system call that a thread of this process waits in, and its first
// argument, as /proc shows them; false while it runs or is gone.
bool WaitsIn(const std::string& thread, long& call, long& argument) {
  std::ifstream file("/proc/self/task/" + thread + "/syscall");
  std::string number, first;
  if (!(file >> number >> first) || number == "running")
    return false;
  call = std::stol(number);
  argument = std::stol(first, nullptr, 16);
  return true;
}

std::vector<std::string> Threads() {
  std::vector<std::string> threads;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.')
        threads.emplace_back(entry->d_name);
    closedir(dir);
  }
  return threads;
}

template <class F> bool WaitUntil(F condition) {
  const auto until = std::chrono::steady_clock::now() + Patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(SignalWatch, AnInterruptIsNotedOnlyOnceItsNoticeIsOut) {
  TSignalWatch watch;
  // The watch's thread: the one waiting for a signal.
  std::string watcher;
  ASSERT_TRUE(WaitUntil([&] {
    for (const std::string& thread : Threads()) {
      long call = 0, argument = 0;
      if (WaitsIn(thread, call, argument) && call == SYS_rt_sigtimedwait)
        watcher = thread;
    }
    return !watcher.empty();
  })) << "no thread waits for signals";

  TFullStderr err;
  ASSERT_GT(err.Filled(), 0u);
  syscall(SYS_tgkill, getpid(), std::stoi(watcher), SIGINT);
  ASSERT_TRUE(WaitUntil([&] {
    long call = 0, argument = 0;
    return WaitsIn(watcher, call, argument) && call == SYS_write && argument == STDERR_FILENO;
  })) << "the watch does not write its notice";
  EXPECT_FALSE(watch.Interrupted()) << "noted while its notice has not been written";

  const std::string notice = "\ndulmo: interrupted\n";
  EXPECT_EQ(err.ReadAfterFilling(notice.size()), notice);
  EXPECT_TRUE(WaitUntil([&] { return watch.Interrupted(); }));
  EXPECT_EQ(watch.ExitCode(), 130);
}

} // namespace
