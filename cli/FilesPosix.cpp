// cli/Files.h on Linux: the POSIX file calls.
#include "cli/Files.h"

#include "cli/Process.h"
#include "platform/WinApi.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Closes a file descriptor when it goes.
class TFd {
public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    // Standard input is wrapped too when the file is "-", and must stay open for the rest of the
    // program. The test also skips the -1 of a failed open.
    if (FFd > STDERR_FILENO)
      close(FFd);
  }
  // A copy would close the same descriptor twice.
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
    // POLLIN: a pipe whose writer has gone may report a hang-up alone, and read() must then be
    // called to see the end.
    if (fds[0].revents != 0)
      return false;
    if (fds[1].revents != 0)
      return true;
  }
}

// getcwd allocates the buffer itself here, hence the free. On failure the result is empty and
// errno still holds the reason, which AbsoluteFromHere reports.
std::string CurrentDirectory() {
  const std::unique_ptr<char, decltype(&std::free)> here(getcwd(nullptr, 0), &std::free);
  return here ? std::string(here.get()) : std::string();
}

} // namespace

TReadResult ReadWholeFile(const std::string& file, std::size_t limit, const TSignalWatch* signals,
                          std::string& bytes) {
  TReadResult result;
  const bool standardInput = file == "-";
  const std::string name = standardInput ? "standard input" : file;
  // Without signals the handle is -1, and the loop below reads without waiting in poll first.
  const int interruptFd = signals != nullptr ? signals->Handle() : -1;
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
  // Either call leaves its reason in errno; fstat is not tried on a descriptor that failed to
  // open.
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
  const std::size_t most = limit + 1;
  // A regular file of 10 bytes gets 11: the first read can take all 10 and the next one returns 0
  // without the buffer growing.
  bytes.resize(regular ? static_cast<std::size_t>(info.st_size) + 1 : std::min(Chunk, most));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      // A full buffer of limit + 1 bytes proves the input too long, but not how long, so no size
      // is given.
      if (used >= most)
        return tooLong(std::nullopt);
      // Doubles the buffer, but not past most: with a limit of 100000 a pipe starts at 65536 bytes
      // and grows to 100001, not 131072. A regular file that has grown since fstat passes here
      // too.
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
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return fail(std::strerror(errno));
    }
    used += static_cast<std::size_t>(n);
  }
}

// Catches the paths that did not reach Close, such as a failed Write; an error from this close
// goes unreported.
TOutputFile::~TOutputFile() {
  if (FFd >= 0)
    close(FFd);
}

bool TOutputFile::Open(const std::string& file, std::string& error) {
  // The old content is gone as soon as this succeeds. The mode 0666 is narrowed by the process's
  // umask.
  FFd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (FFd < 0)
    error = std::strerror(errno);
  return FFd >= 0;
}

bool TOutputFile::Write(std::string_view bytes, std::string& error) {
  std::size_t done = 0;
  // The system may take less than it is offered: if 6 of 10 bytes are written, the next round
  // offers the remaining 4. Empty bytes succeed without a call.
  while (done < bytes.size()) {
    const ssize_t n = write(FFd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for the reason; going on could loop
      // forever.
      error = std::strerror(n < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool TOutputFile::Close(std::string& error) {
  const int fd = FFd;
  // Cleared before the close, so that the destructor does not close the number again, even when
  // close reports an error.
  FFd = -1;
  if (close(fd) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& file, const std::string& text, std::string& error) {
  TOutputFile out;
  // Stops at the first step that fails, so error keeps that step's reason. The file may then be
  // left empty or cut short.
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
  // In the root directory here is already "/", so x becomes "/x" and not "//x".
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
  // An inode number is unique only within its device, so both must match.
  return input.st_dev == named.st_dev && input.st_ino == named.st_ino;
}

TPathKind PathKind(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to nothing is Missing, as is a path that cannot be reached for
  // lack of permission.
  if (stat(path.c_str(), &info) != 0)
    return TPathKind::Missing;
  return S_ISDIR(info.st_mode) ? TPathKind::Directory : TPathKind::Other;
}

bool ResolveDirectory(const std::string& dir, std::string& absolute, std::string& error) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(dir.c_str(), nullptr),
                                                             &std::free);
  // realpath needs the directory to exist. On failure absolute keeps its old value.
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
  if (chdir(dir.c_str()) == 0)
    return true;
  error = std::strerror(errno);
  return false;
}

void SearchLibrariesIn(const std::string& dir) {
  SetDllDirectoryA(dir.c_str());
}

void MakeEnvironmentPathAbsolute(const char* variable) {
  const char* value = std::getenv(variable);
  // An unset, empty or already absolute value stays as it is.
  if (value == nullptr || *value == '\0' || *value == '/')
    return;
  const std::string here = CurrentDirectory();
  // Must run before the change of directory, as here is the directory at the time of the call. If
  // that cannot be named, the variable is left relative.
  if (!here.empty())
    setenv(variable, JoinPath(here, value).c_str(), 1);
}
