// What dulmo asks of the operating system, in one place: Ctrl-C, the
// host's wait for the server's messages, files, directories, the
// environment and the standard streams. One file per system implements it
// (cli/SystemPosix.cpp, cli/SystemWin32.cpp); nothing else in cli/ calls
// the system. Texts and file names are UTF-8 on both; on Windows they are
// converted at the system's calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a thread waits on: an eventfd on Linux, an event object on Windows.
#ifdef _WIN32
using TWaitHandle = void*;
#else
using TWaitHandle = int;
#endif

// Interrupts ----------------------------------------------------------------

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

// Files -------------------------------------------------------------------------

struct TReadResult {
  enum class TEnd { Done, Failed, TooLong, Interrupted };
  TEnd end = TEnd::Done;
  std::string error;                 // Failed: "cannot read x.dls: No such file or directory"
  std::optional<std::uint64_t> size; // TooLong: the file's size where it is known
};

// The whole file, or standard input for "-", into bytes; at most limit
// bytes: reading stops right behind the limit (TooLong). The interrupt of
// signals (if given) ends a read that waits for input (Interrupted).
TReadResult ReadWholeFile(const std::string& file, std::size_t limit, const TSignalWatch* signals,
                          std::string& bytes);

// Writes text as the whole content of file (created or truncated), every
// write checked; on failure false with the reason ("Permission denied").
bool WriteWholeFile(const std::string& file, const std::string& text, std::string& error);

// A file written a piece at a time (created or truncated), every write
// checked; on failure false with the reason. Closed at the latest when it
// goes.
class TOutputFile {
public:
  TOutputFile() = default;
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  bool Open(const std::string& file, std::string& error);
  bool Write(std::string_view bytes, std::string& error);
  // A full disk may show only here.
  bool Close(std::string& error);

private:
  int FFd = -1;
};

// path as an absolute name that the file system resolves to what path
// names from the current directory now (symbolic links and ".." are left
// to it); on failure false with the reason.
bool AbsoluteFromHere(const std::string& path, std::string& absolute, std::string& error);

// Whether standard input comes from file, as the file system says (the
// same file through any link); false for a pipe or a terminal.
bool StandardInputIs(const std::string& file);

enum class TPathKind { Missing, Directory, Other };
TPathKind PathKind(const std::string& path);

// dir as an absolute name, resolved as the file system resolves it
// (symbolic links, then ".."); on failure false with the reason.
bool ResolveDirectory(const std::string& dir, std::string& absolute, std::string& error);
// Whether name in dir is a file (not a directory).
bool FileInDirectory(const std::string& dir, const std::string& name);
bool ChangeDirectory(const std::string& dir, std::string& error);
// Makes the bare name of a library be looked for in dir right after the
// program's own directory (and no longer in the current one).
void SearchLibrariesIn(const std::string& dir);

// Environment ---------------------------------------------------------------------

// The variable's value; none when it is not set.
std::optional<std::string> EnvironmentValue(const char* variable);
// A relative file name in the variable is made absolute from the current
// directory, so that it names the same file after a change of directory.
void MakeEnvironmentPathAbsolute(const char* variable);

// The program's arguments in UTF-8 (on Windows read as the system got
// them, not in the ANSI code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Standard streams --------------------------------------------------------------

// Sets the standard streams up for dulmo; create first thing in main.
// Linux: a standard stream the caller closed is opened on /dev/null the
// wrong way round (output for reading, input for writing), so that its use
// still fails as on a closed descriptor and no file dulmo opens later takes
// its number. Windows: the three are binary (the same bytes as on Linux:
// lines end in LF, raw replies pass unchanged), and a console shows UTF-8
// and takes the line controls of the progress line; the console's code page
// is given back at the end.
class TStandardStreams {
public:
  TStandardStreams();
  ~TStandardStreams();
  TStandardStreams(const TStandardStreams&) = delete;
  TStandardStreams& operator=(const TStandardStreams&) = delete;
};

// Whether stream goes to a terminal that a person watches.
bool IsTerminal(std::FILE* stream);
// Writes out what standard output holds in its buffer, under the stream's
// lock. Returns 0, or the errno of a write that failed.
int FlushStandardOutputBuffer();

// Time ------------------------------------------------------------------------

std::tm LocalTime(std::time_t time);
std::tm UtcTime(std::time_t time);
