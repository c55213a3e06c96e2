// cli/Console.h on Linux.
#include "cli/Console.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>

TStandardStreams::TStandardStreams() {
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

TStandardStreams::~TStandardStreams() = default;

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) != 0;
}

int FlushStandardOutputBuffer() {
  int error = 0;
  flockfile(stdout);
  if (__fpending(stdout) > 0 && fflush_unlocked(stdout) != 0)
    error = errno != 0 ? errno : EIO;
  funlockfile(stdout);
  return error;
}
