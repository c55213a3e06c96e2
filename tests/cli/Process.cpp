/*
 * Starts a program with fork and execv, with pipes on its standard streams, and collects what it
 * writes until it ends. ReadSome does the reading: WaitForOutput and Finish call it in a loop, and
 * both add to the same FResult, so output read while waiting is still in the final result. Finish
 * comes last: it reaps the child and sets FPid to -1, after which Signal and the destructor leave
 * the process id alone.
 */
#include "tests/cli/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace clitest {

namespace {

void Check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string(what) + " failed");
}

} // namespace

TProcess::TProcess(const std::string& program, const TLaunch& launch) {
  int in[2];
  int out[2];
  int err[2];
  // With O_CLOEXEC the pipe ends vanish at execv, while the copies made by dup2 stay. Otherwise
  // the child would keep the write end of its own input open and never see it end.
  Check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0,
        "pipe");
  FPid = fork();
  Check(FPid >= 0, "fork");
  if (FPid == 0) {
    dup2(in[0], STDIN_FILENO);
    if (!launch.inputFile.empty()) {
      const int file = open(launch.inputFile.c_str(), O_RDONLY);
      if (file < 0 || dup2(file, STDIN_FILENO) < 0)
        _exit(126);
      close(file);
    }
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (launch.closeOutput) {
      close(STDOUT_FILENO);
    } else if (!launch.outputFile.empty()) {
      const int file = open(launch.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0 || dup2(file, STDOUT_FILENO) < 0)
        _exit(126);
      close(file);
    }
    // Signals as a shell would leave them: default, none blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across execv, so the defaults are restored here.
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // The directory changes after the input and output files are opened: their relative paths
    // start from the test's directory, a relative program path from cwd.
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0)
      _exit(126);
    for (const auto& [name, value] : launch.env) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : launch.args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  FOut = out[0];
  FErr = err[0];
  // The input is small: it fits the pipe, and the pipe is closed at once
  // unless it is to be held.
  std::size_t done = 0;
  while (done < launch.input.size()) {
    const ssize_t n = write(in[1], launch.input.data() + done, launch.input.size() - done);
    if (n <= 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  FIn = in[1];
  if (!launch.holdInput)
    CloseInput();
}

void TProcess::CloseInput() {
  if (FIn >= 0)
    close(FIn);
  FIn = -1;
}

bool TProcess::WaitUntilBlocked(int signal, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Signal n is bit n - 1 of the mask in /proc: SIGINT, 2, is 0x2.
  const unsigned long long bit = 1ULL << (signal - 1);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TProcess::~TProcess() {
  CloseInput();
  if (FPid > 0) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  if (FOut >= 0)
    close(FOut);
  if (FErr >= 0)
    close(FErr);
}

bool TProcess::ReadSome(int timeoutMs) {
  pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
  if (FOut < 0 && FErr < 0)
    return false;
  // A timeout or an interrupted poll is not the end of the output, so the caller goes on and
  // checks its own deadline.
  if (poll(fds, 2, timeoutMs) <= 0)
    return true;
  std::string* sinks[2] = {&FResult.out, &FResult.err};
  int* fdsOwned[2] = {&FOut, &FErr};
  for (int k = 0; k < 2; ++k) {
    // A pipe whose writer is gone may report POLLHUP without POLLIN; it must still be read, since
    // the read of 0 bytes is what closes it.
    if (*fdsOwned[k] < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
      continue;
    char chunk[65536];
    const ssize_t n = read(*fdsOwned[k], chunk, sizeof chunk);
    if (n > 0) {
      sinks[k]->append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(*fdsOwned[k]);
      *fdsOwned[k] = -1;
    }
  }
  return FOut >= 0 || FErr >= 0;
}

bool TProcess::WaitForOutput(const std::string& text, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (FResult.out.find(text) == std::string::npos) {
    // The last round can bring the text and close both pipes at once, so the text is looked for
    // again before giving up.
    if (std::chrono::steady_clock::now() > until || !ReadSome(100))
      return FResult.out.find(text) != std::string::npos;
  }
  return true;
}

void TProcess::Signal(int signal) {
  if (FPid > 0)
    kill(FPid, signal);
}

TResult TProcess::Finish(std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The output is drained before waitpid, because a child blocked on a full pipe would never exit.
  // Held input is closed only afterwards, so a child that reads to the end of its input needs
  // CloseInput first.
  while (ReadSome(100)) {
    if (std::chrono::steady_clock::now() > until) {
      FResult.timedOut = true;
      kill(FPid, SIGKILL);
      break;
    }
  }
  CloseInput();
  int status = 0;
  if (FPid > 0 && waitpid(FPid, &status, 0) == FPid) {
    if (WIFEXITED(status))
      FResult.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      FResult.signal = WTERMSIG(status);
  }
  FPid = -1;
  return FResult;
}

TResult Execute(const std::string& program, const TLaunch& launch) {
  TProcess process(program, launch);
  return process.Finish(std::chrono::seconds(60));
}

} // namespace clitest
