// Runs the built dulmo as a user would: a child process with its own
// arguments, environment, working directory and standard input; its output
// and exit status collected, a signal sent while it runs.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace clitest {

struct TResult {
  int exitCode = -1; // -1 when a signal ended the program
  int signal = 0;    // the signal that ended it, 0 when it exited
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct TLaunch {
  std::vector<std::string> args; // without the program itself
  std::string cwd;               // empty: the test's own
  // Set (a value) or removed (nullopt) in the child's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string input;     // standard input
  std::string inputFile; // standard input from this file instead
  // Standard input stays open after input, until CloseInput or the end.
  bool holdInput = false;
  // Standard output: a pipe the test reads (empty), a file ("/dev/full"),
  // or closed.
  std::string outputFile;
  bool closeOutput = false;
};

class TProcess {
public:
  TProcess(const std::string& program, const TLaunch& launch);
  ~TProcess(); // kills a child still running
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // Reads output until standard output holds text, or the time is up.
  bool WaitForOutput(const std::string& text, std::chrono::seconds timeout);
  void Signal(int signal);
  pid_t Pid() const { return FPid; }
  // True once the program blocks signal in its main thread (as dulmo does
  // from its first line on), within timeout.
  bool WaitUntilBlocked(int signal, std::chrono::seconds timeout);
  void CloseInput();
  // Collects the rest of the output and the exit status; after timeout
  // the child is killed and timedOut set.
  TResult Finish(std::chrono::seconds timeout);

private:
  // One round of reading from the pipes; false once both are closed.
  bool ReadSome(int timeoutMs);

  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
  int FErr = -1;
  TResult FResult;
};

// Starts, waits (60 s at most) and returns the result.
TResult Execute(const std::string& program, const TLaunch& launch);

} // namespace clitest
