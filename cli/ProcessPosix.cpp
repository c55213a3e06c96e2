// cli/Process.h on Linux: signals taken by a thread of their own, eventfds
// and poll.
#include "cli/Process.h"

#include "platform/WinApi.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Signals for the watcher: the two that stop the program, and one that
// only ends the watcher itself.
sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR2);
  return set;
}

void Signal(int fd) {
  const uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Drain(int fd) {
  uint64_t count = 0;
  while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

// Writes out what standard output holds in its buffer (a pipe or a file
// gets whole blocks), unless another thread is writing to it just now.
void FlushStdoutIfFree() {
  if (ftrylockfile(stdout) != 0)
    return;
  fflush_unlocked(stdout);
  funlockfile(stdout);
}

void WriteStderr(const char* text) {
  const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

} // namespace

// Interrupts ------------------------------------------------------------------

struct TSignalWatch::TState {
  void Run();
  // What OnInterrupt and BeforeQuitting set, called under hookLock.
  void Call(const std::function<void()>& hook) {
    const std::lock_guard<std::mutex> lock(hookLock);
    if (hook)
      hook();
  }
  std::mutex hookLock;
  std::function<void()> heard;
  std::function<void()> lastWords;
  std::atomic<int> signal{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> calls{false};
  std::atomic<bool> givingUp{false};
  int fd = -1;
  std::thread thread;
};

TSignalWatch::TSignalWatch() : FState(std::make_unique<TState>()) {
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  FState->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  FState->thread = std::thread([state = FState.get()] { state->Run(); });
}

TSignalWatch::~TSignalWatch() {
  FState->stopping = true;
  pthread_kill(FState->thread.native_handle(), SIGUSR2);
  FState->thread.join();
  close(FState->fd);
}

bool TSignalWatch::Interrupted() const {
  return FState->signal.load() != 0;
}

void TSignalWatch::CallsUnderWay() {
  FState->calls = true;
}

void TSignalWatch::GivingUpOnCalls(bool on) {
  FState->givingUp = on;
}

int TSignalWatch::ExitCode() const {
  return 128 + FState->signal.load();
}

std::string TSignalWatch::Name() const {
  return FState->signal.load() == SIGTERM ? "SIGTERM" : "Ctrl-C (SIGINT)";
}

TWaitHandle TSignalWatch::Handle() const {
  return FState->fd;
}

void TSignalWatch::OnInterrupt(std::function<void()> heard) {
  const std::lock_guard<std::mutex> lock(FState->hookLock);
  FState->heard = std::move(heard);
}

void TSignalWatch::BeforeQuitting(std::function<void()> lastWords) {
  const std::lock_guard<std::mutex> lock(FState->hookLock);
  FState->lastWords = std::move(lastWords);
}

void TSignalWatch::TState::Run() {
  const sigset_t set = WatchedSignals();
  while (!stopping) {
    int caught = 0;
    if (sigwait(&set, &caught) != 0 || caught == SIGUSR2)
      continue;
    if (signal.load() != 0) { // this thread alone sets it
      FlushStdoutIfFree();
      WriteStderr("\ndulmo: interrupted again: quitting at once\n");
      Call(lastWords);
      _exit(128 + caught);
    }
    WriteStderr(givingUp ? "\ndulmo: interrupted: giving up on the current call\n"
                : calls
                    ? "\ndulmo: interrupted: finishing the current call (again to quit at once)\n"
                    : "\ndulmo: interrupted\n");
    // Known only once its notice is out: what the program prints because of
    // it comes after the notice.
    signal.store(caught);
    Signal(fd);
    Call(heard);
  }
}

// The host's wait ---------------------------------------------------------------

struct TMessageWait::TState {
  int wakeFd = -1;
  int interruptFd = -1;
};

TMessageWait::TMessageWait(const TSignalWatch& signals) : FState(std::make_unique<TState>()) {
  FState->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  FState->interruptFd = signals.Handle();
}

TMessageWait::~TMessageWait() {
  close(FState->wakeFd);
}

TMessageWait::TWaiting::TWaiting(TMessageWait& wait) : FWait(wait) {
  SetMessageWakeup([fd = wait.FState->wakeFd] { Signal(fd); });
}

TMessageWait::TWaiting::~TWaiting() {
  SetMessageWakeup(nullptr);
}

void TMessageWait::Rearm() {
  Drain(FState->wakeFd);
}

void TMessageWait::Wait(std::optional<std::chrono::milliseconds> timeout) {
  pollfd fds[2] = {{FState->wakeFd, POLLIN, 0}, {FState->interruptFd, POLLIN, 0}};
  poll(fds, 2,
       timeout ? static_cast<int>(
                     std::min<std::chrono::milliseconds::rep>(timeout->count(), 24L * 3600 * 1000))
               : -1);
}

// Environment ---------------------------------------------------------------------

std::optional<std::string> EnvironmentValue(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
