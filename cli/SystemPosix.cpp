// cli/System.h on Linux: signals through a thread of their own, eventfds,
// poll, and the POSIX file calls.
#include "cli/System.h"

#include "platform/WinApi.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Signals for the watcher: the two that stop the program, and one that
// only ends the watcher itself.
sigset_t WatchedSignals() {
  // The constructor of TSignalWatch blocks this set and Run waits for the same one. A signal that
  // was waited for but not blocked could take its default action, which ends the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR2);
  return set;
}

// Adds 1 to the eventfd's counter. Several calls before a Drain merge into one readable state, so
// no wakeup is lost and none queues up.
void Signal(int fd) {
  const uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Drain(int fd) {
  // One read takes the whole counter and sets it to 0. With nothing to take, the non-blocking read
  // fails with EAGAIN and the loop ends.
  uint64_t count = 0;
  while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

// Writes out what standard output holds in its buffer (a pipe or a file
// gets whole blocks), unless another thread is writing to it just now.
void FlushStdoutIfFree() {
  // The lock is only tried: its holder may be stuck writing to a full pipe, and waiting for it
  // would keep the second Ctrl-C from ending the program.
  if (ftrylockfile(stdout) != 0)
    return;
  fflush_unlocked(stdout);
  funlockfile(stdout);
}

// Goes straight to the descriptor, past stdio and its lock, so another thread's use of stderr
// cannot hold up the message.
void WriteStderr(const char* text) {
  const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Closes a file descriptor when it goes.
class TFd {
public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    // Leaves 0 to 2 open, since standard input belongs to the process and not to this object; the
    // -1 of a failed open is skipped too.
    if (FFd > STDERR_FILENO)
      close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

private:
  int FFd;
};

// Waits until fd has something to read (or its end); false when
// interruptFd became readable first.
bool WaitReadable(int fd, int interruptFd) {
  for (;;) {
    pollfd fds[2] = {{interruptFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return true; // read() then says what is wrong
    // The interrupt is looked at first, so it wins when both are ready. Any event counts, not just
    // POLLIN: a hang-up on fd must also lead to the read that sees the end.
    if (fds[0].revents != 0)
      return false;
    if (fds[1].revents != 0)
      return true;
  }
}

std::string CurrentDirectory() {
  // Given no buffer, getcwd allocates one with malloc, hence std::free. An empty result means
  // failure, with errno left for the caller's message.
  const std::unique_ptr<char, decltype(&std::free)> here(getcwd(nullptr, 0), &std::free);
  return here ? std::string(here.get()) : std::string();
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
  // Must come before the thread is started: the watcher inherits the mask, and sigwait needs its
  // signals blocked.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  FState->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The eventfd exists before the thread that writes to it. The thread uses the state by plain
  // pointer, which holds because the destructor joins it before the state goes.
  FState->thread = std::thread([state = FState.get()] { state->Run(); });
}

TSignalWatch::~TSignalWatch() {
  // The flag is set before the signal is sent. The other way round, the watcher could take
  // SIGUSR2, still see stopping as false and wait again, and join would never return. The
  // descriptor is closed last, as Run may write to it until it ends.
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
  // Before an interrupt this gives 128, and Name() gives the text for Ctrl-C, so ask Interrupted()
  // first.
  return 128 + FState->signal.load();
}

std::string TSignalWatch::Name() const {
  return FState->signal.load() == SIGTERM ? "SIGTERM" : "Ctrl-C (SIGINT)";
}

TWaitHandle TSignalWatch::Handle() const {
  // The watch keeps ownership. TMessageWait stores this number, so the watch must outlive it.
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
    int none = 0;
    if (!signal.compare_exchange_strong(none, caught)) {
      FlushStdoutIfFree();
      WriteStderr("\ndulmo: interrupted again: quitting at once\n");
      Call(lastWords);
      _exit(128 + caught);
    }
    WriteStderr(givingUp ? "\ndulmo: interrupted: giving up on the current call\n"
                : calls
                    ? "\ndulmo: interrupted: finishing the current call (again to quit at once)\n"
                    : "\ndulmo: interrupted\n");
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
  // Only the eventfd made here is closed; interruptFd is borrowed from the signal watch.
  close(FState->wakeFd);
}

TMessageWait::TWaiting::TWaiting(TMessageWait& wait) : FWait(wait) {
  // The callback holds a copy of the descriptor, so a TWaiting must end before its TMessageWait
  // closes it.
  SetMessageWakeup([fd = wait.FState->wakeFd] { Signal(fd); });
}

TMessageWait::TWaiting::~TWaiting() {
  SetMessageWakeup(nullptr);
}

void TMessageWait::Rearm() {
  // The counter remembers a post made between this call and Wait, so the poll there returns at
  // once. Draining after the pump instead could swallow the wakeup of a message not yet handled.
  Drain(FState->wakeFd);
}

void TMessageWait::Wait(std::optional<std::chrono::milliseconds> timeout) {
  pollfd fds[2] = {{FState->wakeFd, POLLIN, 0}, {FState->interruptFd, POLLIN, 0}};
  // poll takes an int, so the time is cut to one day (86,400,000 ms) and a longer wait ends early.
  // The result is not looked at: the caller checks for itself what happened. Neither descriptor is
  // drained here, so once an interrupt came, later waits return at once.
  poll(fds, 2,
       timeout ? static_cast<int>(
                     std::min<std::chrono::milliseconds::rep>(timeout->count(), 24L * 3600 * 1000))
               : -1);
}

// Files -------------------------------------------------------------------------

TReadResult ReadWholeFile(const std::string& file, std::size_t limit, const TSignalWatch* signals,
                          std::string& bytes) {
  TReadResult result;
  const bool standardInput = file == "-";
  const std::string name = standardInput ? "standard input" : file;
  const int interruptFd = signals != nullptr ? signals->Handle() : -1;
  // This and tooLong clear bytes, so a caller never takes part of a file for the whole.
  const auto fail = [&](const char* why) {
    result.end = TReadResult::TEnd::Failed;
    result.error = "cannot read " + name + ": " + why;
    bytes.clear();
    return result;
  };
  const auto tooLong = [&](std::optional<std::uint64_t> size) {
    result.end = TReadResult::TEnd::TooLong;
    result.size = size;
    bytes.clear();
    return result;
  };
  TFd fd(standardInput ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  // errno comes from open if that failed, else from fstat, which is not called on a negative
  // descriptor.
  if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0)
    return fail(std::strerror(errno));
  if (S_ISDIR(info.st_mode))
    return fail("it is a directory");
  // A file's size is known (one more byte sees its end) and it does not
  // keep a reader waiting; anything else is read in chunks as it comes,
  // and no further than one byte past the limit.
  const bool regular = S_ISREG(info.st_mode);
  if (regular && static_cast<std::uint64_t>(info.st_size) > limit)
    return tooLong(static_cast<std::uint64_t>(info.st_size));
  constexpr std::size_t Chunk = 65536;
  // The byte past the limit tells a file of exactly limit bytes from a longer one. limit must be
  // below the largest size_t, or the sum wraps to 0.
  const std::size_t most = limit + 1;
  // A file of 100 bytes gets 101: the first read can take all 100 and the next finds the end
  // without growing the buffer. A file that grew meanwhile, or reports size 0, goes on through the
  // growth below.
  bytes.resize(regular ? static_cast<std::size_t>(info.st_size) + 1 : std::min(Chunk, most));
  std::size_t used = 0;
  for (;;) {
    // A full buffer must grow before the read, because a read of 0 bytes returns 0 and would look
    // like the end. With a limit of 100000 a pipe's buffer goes from 65536 to 100001, and when
    // that is full the input is too long.
    if (used == bytes.size()) {
      if (used >= most)
        return tooLong(std::nullopt);
      bytes.resize(std::min(bytes.size() + std::max(bytes.size(), Chunk), most));
    }
    if (!regular && interruptFd >= 0 && !WaitReadable(fd.Get(), interruptFd)) {
      result.end = TReadResult::TEnd::Interrupted;
      bytes.clear();
      return result;
    }
    const ssize_t n = read(fd.Get(), bytes.data() + used, bytes.size() - used);
    if (n == 0) {
      bytes.resize(used);
      return result;
    }
    if (n < 0) {
      // Neither is a failure. Standard input may have been handed over non-blocking; with an
      // interrupt descriptor the retry waits in WaitReadable first.
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return fail(std::strerror(errno));
    }
    used += static_cast<std::size_t>(n);
  }
}

TOutputFile::~TOutputFile() {
  if (FFd >= 0)
    close(FFd);
}

bool TOutputFile::Open(const std::string& file, std::string& error) {
  FFd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (FFd < 0)
    error = std::strerror(errno);
  return FFd >= 0;
}

bool TOutputFile::Write(std::string_view bytes, std::string& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(FFd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error = std::strerror(n < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool TOutputFile::Close(std::string& error) {
  const int fd = FFd;
  FFd = -1;
  if (close(fd) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& file, const std::string& text, std::string& error) {
  TOutputFile out;
  return out.Open(file, error) && out.Write(text, error) && out.Close(error);
}

bool AbsoluteFromHere(const std::string& given, std::string& absolute, std::string& error) {
  const std::string path = given; // absolute may be given itself
  if (!path.empty() && path.front() == '/') {
    absolute = path;
    return true;
  }
  // The current directory as the kernel has it; the rest of the name is
  // left as written, for the kernel to resolve from there.
  const std::string here = CurrentDirectory();
  if (here.empty()) {
    error = "cannot name " + path + " from the current directory: " + std::strerror(errno);
    return false;
  }
  absolute = here;
  // Only the root directory ends in a slash. From /home/u, "../x.dls" becomes "/home/u/../x.dls";
  // folding the ".." here could name another file where a symbolic link is involved.
  if (absolute.back() != '/')
    absolute += '/';
  absolute += path;
  return true;
}

bool StandardInputIs(const std::string& file) {
  struct stat input {};
  struct stat named {};
  if (fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode) ||
      stat(file.c_str(), &named) != 0)
    return false;
  return input.st_dev == named.st_dev && input.st_ino == named.st_ino;
}

TPathKind PathKind(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a dangling link is Missing, as is a path that cannot be
  // examined for any other reason.
  if (stat(path.c_str(), &info) != 0)
    return TPathKind::Missing;
  return S_ISDIR(info.st_mode) ? TPathKind::Directory : TPathKind::Other;
}

bool ResolveDirectory(const std::string& dir, std::string& absolute, std::string& error) {
  // realpath needs every part of the name to exist and allocates the result itself. It accepts a
  // plain file as well; PathKind tells the two apart.
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(dir.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) {
    error = std::strerror(errno);
    return false;
  }
  absolute = resolved.get();
  return true;
}

bool FileInDirectory(const std::string& dir, const std::string& name) {
  return FileExists(JoinPath(dir, name));
}

bool ChangeDirectory(const std::string& dir, std::string& error) {
  // This applies to the whole process, so relative names that must keep their meaning have to go
  // through AbsoluteFromHere or MakeEnvironmentPathAbsolute before it.
  if (chdir(dir.c_str()) == 0)
    return true;
  error = std::strerror(errno);
  return false;
}

void SearchLibrariesIn(const std::string& dir) {
  SetDllDirectoryA(dir.c_str());
}

// Environment ---------------------------------------------------------------------

std::optional<std::string> EnvironmentValue(const char* variable) {
  const char* value = std::getenv(variable);
  // A variable set to nothing gives an empty string, not none.
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

void MakeEnvironmentPathAbsolute(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0' || *value == '/')
    return;
  const std::string here = CurrentDirectory();
  // Without a current directory the variable stays as it is. setenv may move the environment, so
  // no other thread should be reading it at this time.
  if (!here.empty())
    setenv(variable, JoinPath(here, value).c_str(), 1);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// Standard streams --------------------------------------------------------------

TStandardStreams::TStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only EBADF means that the descriptor is closed.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // open returns the lowest free number. As the loop goes upwards, that is normally fd itself,
    // and dup2 is needed only if it is not.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

TStandardStreams::~TStandardStreams() = default;

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) != 0;
}

int FlushStandardOutputBuffer() {
  int error = 0;
  // Waits for the lock, unlike FlushStdoutIfFree, and holds it across the check and the flush so
  // that no other thread's output comes between them.
  flockfile(stdout);
  // With nothing pending no write is tried and the result is 0. A failure that left errno at 0 is
  // returned as EIO, so it cannot pass for success.
  if (__fpending(stdout) > 0 && fflush_unlocked(stdout) != 0)
    error = errno != 0 ? errno : EIO;
  funlockfile(stdout);
  return error;
}

// Time ------------------------------------------------------------------------

std::tm LocalTime(std::time_t time) {
  std::tm tm{};
  // The _r forms fill the caller's own tm instead of a shared static one, so threads do not
  // overwrite each other's result.
  localtime_r(&time, &tm);
  return tm;
}

std::tm UtcTime(std::time_t time) {
  std::tm tm{};
  gmtime_r(&time, &tm);
  return tm;
}
