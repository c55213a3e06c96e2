// What dulmo capture and dulmo replay ask of the operating system: where
// the PC/SC client libraries are, and running the program with one in
// front of the system's. One file per system (cli/ProgramPosix.cpp,
// cli/ProgramWin32.cpp).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

class TSignalWatch;

// The folder of the capture's client library (libpcsclite.so.1, on
// Windows winscard.dll): $DULMO_CAPTURE_DIR, else where the build or the
// package puts it beside this program; false with the reason.
bool CaptureLibraryDir(std::string& dir, std::string& problem);

// The system's PC/SC client library, by its full name, as a program would
// load it without ours; false with the reason.
bool SystemPcscLibrary(std::string& path, std::string& problem);

struct TProgramEnd {
  enum class TKind { Exited, Signalled, NotStarted };
  TKind kind = TKind::NotStarted;
  int code = 0;         // Exited: the exit code; Signalled: the signal
  std::string error;    // NotStarted: why ("No such file or directory")
  bool missing = false; // NotStarted: the program was not found
};

// Runs the program (args[0] looked up as a shell does) with the
// environment plus variables (a value of none: the variable taken away)
// and the client library of libraryDir loaded before the system's, its
// signals as they were before dulmo took them, and waits for it to end.
// SIGTERM that reaches dulmo is passed on to it (Ctrl-C reaches both from
// the terminal).
TProgramEnd
RunWithLibrary(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::optional<std::string>>>& variables,
               const std::string& libraryDir, const TSignalWatch& signals);

// A folder of our own for files the program's library writes for dulmo,
// removed when it goes.
class TScratchDir {
public:
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  // Empty where none could be made.
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};
