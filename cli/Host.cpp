#include "cli/Host.h"

#include "cli/Show.h"
#include "component/DulmoC32.h"
#include "component/DulmoComand.h"
#include "core/EventBinding.h"
#include "core/Exchange.h"
#include "platform/Finally.h"
#include "platform/Forms.h"
#include "platform/WinApi.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

// A relative name in the environment that the library reads (the
// simulated server's scenario) is made absolute before the change of
// directory, so that it still names what it named where dulmo started.
void KeepEnvironmentPath(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0' || *value == '/')
    return;
  const std::unique_ptr<char, decltype(&std::free)> here(getcwd(nullptr, 0), &std::free);
  if (here)
    setenv(variable, JoinPath(here.get(), value).c_str(), 1);
}

// Makes the library of dir the one the component loads. The component
// checks that the file exists (the current directory first) and then loads
// it by its bare name, which the platform looks for in the program's
// directory, the system directory, the Windows directory and last the
// current directory: a library installed in one of the fixed directories
// would win over the current one. Named with SetDllDirectoryA, dir comes
// right after the program's directory. Absolute and resolved as the file
// system resolves it (symbolic links, then ".."), since both outlive the
// change of directory; a dir without the library is refused here, as the
// load would go on to the fixed directories.
bool UseLibraryDirectory(const std::string& dir, std::string& message) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(dir.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) {
    message = "cannot use the library directory " + ShowUserText(dir) + ": " + std::strerror(errno);
    return false;
  }
  const std::string absolute = resolved.get();
  if (!FileExists(JoinPath(absolute, DULMO_LIBRARY_NAME))) {
    message = "no " + std::string(DULMO_LIBRARY_NAME) + " in the library directory " +
              ShowUserText(absolute);
    return false;
  }
  KeepEnvironmentPath("DULMO_SIM_SCENARIO");
  if (chdir(absolute.c_str()) != 0) {
    message = "cannot change to the library directory " + ShowUserText(absolute) + ": " +
              std::strerror(errno);
    return false;
  }
  SetDllDirectoryA(absolute.c_str());
  return true;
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

TSignalWatch::TSignalWatch() {
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  FFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  FThread = std::thread([this] { Run(); });
}

TSignalWatch::~TSignalWatch() {
  FStopping = true;
  pthread_kill(FThread.native_handle(), SIGUSR2);
  FThread.join();
  close(FFd);
}

std::string TSignalWatch::Name() const {
  return FSignal.load() == SIGTERM ? "SIGTERM" : "Ctrl-C (SIGINT)";
}

void TSignalWatch::Run() {
  const sigset_t set = WatchedSignals();
  while (!FStopping) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0 || signal == SIGUSR2)
      continue;
    int none = 0;
    if (!FSignal.compare_exchange_strong(none, signal)) {
      FlushStdoutIfFree();
      WriteStderr("\ndulmo: interrupted again: quitting at once\n");
      _exit(128 + signal);
    }
    WriteStderr(FCalls
                    ? "\ndulmo: interrupted: finishing the current call (again to quit at once)\n"
                    : "\ndulmo: interrupted\n");
    Signal(FFd);
  }
}

THost::THost(TSignalWatch& signals) : FSignals(signals) {
  signals.CallsUnderWay();
  FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Application->Title = "dulmo";
  // An error while a notification is handled (an unlock that fails, say)
  // would go to the window's error box; here it goes to standard error.
  Application->SetErrorBoxHook([](const std::string& message) {
    std::fprintf(stderr, "dulmo: %s\n", ShowServerText(message).c_str());
  });
  FRoot = std::make_unique<TComponent>(nullptr);
  FCard = new TSmartCard(FRoot.get()); // owned by the root
  FCard->SetAutoUnlock(true);
  BindEvents(*FCard, [this](const TCardEventInfo& event) {
    if (FSink)
      FSink(event);
  });
}

THost::~THost() {
  try {
    FCard->SetActive(false);
  } catch (...) {
  }
  FRoot.reset();
  Application->SetErrorBoxHook(nullptr);
  close(FWakeFd);
}

bool THost::Activate(const std::string& libraryDir, std::string& error) {
  std::string printed; // as it goes to standard error
  if (!libraryDir.empty() && !UseLibraryDirectory(libraryDir, error)) {
    printed = "dulmo: " + error;
  } else {
    try {
      FCard->SetActive(true);
      return true;
    } catch (const Exception& e) {
      printed = e.Message(); // the component's text as it gave it
      error = ShowServerText(printed);
    } catch (...) {
      error = ShowServerText(LibraryExceptionText());
      printed = "dulmo: " + error;
    }
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", printed.c_str());
  return false;
}

void THost::Pump() {
  // In batches, so that an endless storm still lets Ctrl-C through.
  constexpr std::size_t Batch = 1024;
  while (PumpMessages(Batch) && !Interrupted()) {
  }
}

THost::TWaitEnd THost::WaitUntil(std::optional<Clock::time_point> deadline,
                                 const std::function<bool()>& done) {
  // The server's thread wakes us only while we wait: between waits the
  // notifications are pumped at each step, and a wakeup per post would cost
  // its thread a system call each time.
  SetMessageWakeup([fd = FWakeFd] { Signal(fd); });
  Finally noWakeup([] { SetMessageWakeup(nullptr); });
  for (;;) {
    // Drained before pumping: a post that comes after the pump wakes us.
    Drain(FWakeFd);
    Pump();
    if (done())
      return TWaitEnd::Done;
    if (Interrupted())
      return TWaitEnd::Interrupted;
    int timeout = -1;
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero())
        return TWaitEnd::Timeout;
      // Rounded up, so that the deadline has passed when poll returns.
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    pollfd fds[2] = {{FWakeFd, POLLIN, 0}, {FSignals.Fd(), POLLIN, 0}};
    poll(fds, 2, timeout);
  }
}

THost::TWaitEnd THost::Sleep(std::chrono::milliseconds time) {
  return WaitUntil(Clock::now() + time, [] { return false; });
}
