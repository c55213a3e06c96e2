// What dulmo asks of the operating system about its process: Ctrl-C and
// the request to end, the host's wait for the server's messages, the
// environment and the program's arguments. One file per system implements
// it (ProcessPosix.cpp, ProcessWin32.cpp). Texts are UTF-8 on both; on
// Windows they are converted at the system's calls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a thread waits on: an eventfd on Linux, an event object on Windows.
#ifdef _WIN32
using TWaitHandle = void*;
#else
using TWaitHandle = int;
#endif

// Ctrl-C and the request to end (Linux: SIGINT and SIGTERM, taken by a
// thread of their own; Windows: the console's control handler, which also
// hears Ctrl-Break and the closing of the console): the first one is noted
// and wakes the waiting host (or the reading of a script), so that the
// current call finishes and the component is closed; a second one ends the
// program at once. Create it first thing in main, before any other thread
// starts (on Linux every later thread then has the signals blocked).
class TSignalWatch {
public:
  TSignalWatch();
  ~TSignalWatch();
  TSignalWatch(const TSignalWatch&) = delete;
  TSignalWatch& operator=(const TSignalWatch&) = delete;

  bool Interrupted() const;
  // From now on the first interrupt says that the call under way finishes
  // first; before, it only says that the program stops.
  void CallsUnderWay();
  // While on, it says instead that the call under way is given up on (a
  // call with a time limit, whose wait the interrupt ends).
  void GivingUpOnCalls(bool on);
  // 130 for Ctrl-C, 143 for SIGTERM (on Windows: the end of the console).
  int ExitCode() const;
  // "Ctrl-C (SIGINT)", "SIGTERM"; on Windows "Ctrl-C", "Ctrl-Break" or
  // "the console's closing".
  std::string Name() const;
  // Signalled once an interrupt came.
  TWaitHandle Handle() const;
  // Called on the watch's thread right after the first interrupt was
  // noted (a wait that can end early hears it); none: nothing.
  void OnInterrupt(std::function<void()> heard);
  // Called on the watch's thread before a second interrupt ends the
  // program at once (a recording writes out what it holds); none: nothing.
  void BeforeQuitting(std::function<void()> lastWords);

  struct TState;

private:
  std::unique_ptr<TState> FState;
};

// The host's wait for the server's messages: a message posted to the
// thread that made the component's window, the interrupt or the timeout
// ends it. On Linux the platform's queue wakes it through an eventfd while
// Waiting() holds; on Windows the system's queue wakes it.
class TMessageWait {
public:
  explicit TMessageWait(const TSignalWatch& signals);
  ~TMessageWait();
  TMessageWait(const TMessageWait&) = delete;
  TMessageWait& operator=(const TMessageWait&) = delete;

  // While the returned object lives, a post wakes Wait; between waits the
  // host pumps at each step and a post costs the poster nothing more.
  class TWaiting {
  public:
    explicit TWaiting(TMessageWait& wait);
    ~TWaiting();
    TWaiting(const TWaiting&) = delete;
    TWaiting& operator=(const TWaiting&) = delete;

  private:
    TMessageWait& FWait;
  };
  // Forgets the wakeups so far; call before pumping, so that a post after
  // the pump ends the next Wait.
  void Rearm();
  // Returns when woken, at the interrupt, or after timeout (none: never).
  void Wait(std::optional<std::chrono::milliseconds> timeout);

  struct TState;

private:
  std::unique_ptr<TState> FState;
};

// The variable's value; none when it is not set.
std::optional<std::string> EnvironmentValue(const char* variable);
// The program's arguments in UTF-8 (on Windows read as the system got
// them, not in the ANSI code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);
