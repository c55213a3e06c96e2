#include "cli/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

} // namespace

bool ReadWholeFile(const std::string& file, std::string& bytes, std::string& error) {
  const bool standardInput = file == "-";
  const std::string name = standardInput ? "standard input" : file;
  TFd fd(standardInput ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0) {
    error = "cannot read " + name + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error = "cannot read " + name + ": it is a directory";
    return false;
  }
  // Read straight into bytes: a file's size is known (one more byte sees
  // its end), standard input's is not.
  constexpr std::size_t Chunk = 65536;
  bytes.resize(S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : Chunk);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size())
      bytes.resize(bytes.size() + std::max(bytes.size(), Chunk));
    const ssize_t n = read(fd.Get(), bytes.data() + used, bytes.size() - used);
    if (n == 0) {
      bytes.resize(used);
      return true;
    }
    if (n < 0) {
      if (errno == EINTR)
        continue;
      error = "cannot read " + name + ": " + std::strerror(errno);
      return false;
    }
    used += static_cast<std::size_t>(n);
  }
}

bool CheckWritable(const std::string& file, std::string& error) {
  TFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.Get() < 0) {
    error = "cannot write " + file + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
