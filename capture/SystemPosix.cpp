// The client library's calls of the operating system on Linux.
#include "capture/System.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capture {

namespace {

void* GReal = nullptr;

std::string Reason(int error) {
  return std::strerror(error);
}

bool WriteAll(int fd, const char* bytes, std::size_t count, int& error) {
  while (count > 0) {
    const ssize_t done = ::write(fd, bytes, count);
    if (done < 0) {
      if (errno == EINTR)
        continue;
      error = errno;
      return false;
    }
    bytes += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}

} // namespace

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

CaptureFile::~CaptureFile() {
  if (FHandle >= 0)
    ::close(static_cast<int>(FHandle));
}

bool CaptureFile::Take(const std::string& path, bool& taken, std::string& problem) {
  taken = false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    problem = "cannot open " + path + ": " + Reason(errno);
    return false;
  }
  // Held until the process ends: a later process finds the file taken or
  // already written.
  struct stat status {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &status) != 0 || status.st_size != 0) {
    ::close(fd);
    return true;
  }
  FHandle = fd;
  taken = true;
  return true;
}

bool CaptureFile::Write(const std::string& bytes, std::string& problem) {
  if (FHandle < 0)
    return true;
  int error = 0;
  if (WriteAll(static_cast<int>(FHandle), bytes.data(), bytes.size(), error))
    return true;
  problem = Reason(error);
  return false;
}

void CaptureFile::Drop() {
  // The parent's lock stays with the parent: closing the child's copy of
  // the descriptor does not release it.
  if (FHandle >= 0)
    ::close(static_cast<int>(FHandle));
  FHandle = -1;
}

bool ReadFile(const std::string& path, std::string& text, std::string& problem) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    problem = "cannot read " + path + ": " + Reason(errno);
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      problem = "cannot read " + path + ": " + Reason(errno);
      ::close(fd);
      return false;
    }
    if (got == 0)
      break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

void AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  const std::string text = line + "\n";
  int error = 0;
  WriteAll(fd, text.data(), text.size(), error);
  ::close(fd);
}

void ErrorLine(const std::string& line) {
  const std::string text = line + "\n";
  int error = 0;
  WriteAll(STDERR_FILENO, text.data(), text.size(), error);
}

std::vector<std::string> CommandLine() {
  std::string text;
  std::string problem;
  std::vector<std::string> words;
  if (!ReadFile("/proc/self/cmdline", text, problem))
    return words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos)
      end = text.size();
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

uint64_t ProcessNumber() {
  return static_cast<uint64_t>(::getpid());
}

void AtFork(void (*child)()) {
  ::pthread_atfork(nullptr, nullptr, child);
}

void KeepLoaded() {}

bool LoadRealLibrary(const std::string& path, std::string& problem) {
  // Local: the system's library keeps its own names to itself, so that
  // they never stand in for ours, which carry the same names.
  GReal = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (GReal == nullptr) {
    const char* error = ::dlerror();
    problem = "cannot load the system's PC/SC library " + path + ": " +
              (error != nullptr ? error : "unknown error");
    return false;
  }
  if (::dlsym(GReal, "DulmoCaptureLibrary") != nullptr) {
    problem = path + " is this library itself, not the system's PC/SC library";
    GReal = nullptr;
    return false;
  }
  return true;
}

void* RealSymbol(const char* name) {
  return GReal != nullptr ? ::dlsym(GReal, name) : nullptr;
}

std::string DefaultRealLibrary() {
  return "libpcsclite.so.1";
}

} // namespace capture
