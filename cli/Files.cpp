#include "cli/Files.h"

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
    if (fds[0].revents != 0)
      return false;
    if (fds[1].revents != 0)
      return true;
  }
}

} // namespace

void ReserveStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

TReadResult ReadWholeFile(const std::string& file, std::size_t limit, int interruptFd,
                          std::string& bytes) {
  TReadResult result;
  const bool standardInput = file == "-";
  const std::string name = standardInput ? "standard input" : file;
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
  bytes.resize(regular ? static_cast<std::size_t>(info.st_size) + 1 : std::min(Chunk, most));
  std::size_t used = 0;
  for (;;) {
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
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return fail(std::strerror(errno));
    }
    used += static_cast<std::size_t>(n);
  }
}

bool AbsoluteFromHere(const std::string& given, std::string& absolute, std::string& error) {
  const std::string path = given; // absolute may be given itself
  if (!path.empty() && path.front() == '/') {
    absolute = path;
    return true;
  }
  // The current directory as the kernel has it; the rest of the name is
  // left as written, for the kernel to resolve from there.
  const std::unique_ptr<char, decltype(&std::free)> here(getcwd(nullptr, 0), &std::free);
  if (!here) {
    error = "cannot name " + path + " from the current directory: " + std::strerror(errno);
    return false;
  }
  absolute = here.get();
  if (absolute.back() != '/')
    absolute += '/';
  absolute += path;
  return true;
}
