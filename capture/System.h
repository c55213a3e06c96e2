// What the client library asks of the operating system, one file per
// system (capture/SystemPosix.cpp, capture/SystemWin32.cpp): the
// environment, the capture's file, the program's command line, the
// system's PC/SC library, standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace capture {

std::optional<std::string> Environment(const char* name);

// The file of a capture that this process writes: taken by the first
// process that writes into it (a file another process holds, or one that
// already holds a capture, is not taken).
class CaptureFile {
public:
  CaptureFile() = default;
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // False with the reason; taken false where another process writes it.
  bool Take(const std::string& path, bool& taken, std::string& problem);
  // Appends every byte; false with the reason.
  bool Write(const std::string& bytes, std::string& problem);
  // The process was forked: the child's copy writes nothing.
  void Drop();

private:
  intptr_t FHandle = -1;
};

// The whole file; false with the reason.
bool ReadFile(const std::string& path, std::string& text, std::string& problem);
// Appends a line to a file (dulmo's list of problems); errors are ignored.
void AppendLine(const std::string& path, const std::string& line);
// Writes a line to standard error.
void ErrorLine(const std::string& line);

// The program's command line, in UTF-8, and its process number.
std::vector<std::string> CommandLine();
uint64_t ProcessNumber();

// Runs child in the child of a fork (nothing where there are no forks).
void AtFork(void (*child)());
// This library stays loaded until the process ends, whoever unloads it
// (on Linux the linker's -z nodelete does it).
void KeepLoaded();

// The system's PC/SC library: loaded from path (empty: the system's own
// place); false with the reason.
bool LoadRealLibrary(const std::string& path, std::string& problem);
void* RealSymbol(const char* name);
// Where the system's library is when no path is given.
std::string DefaultRealLibrary();

} // namespace capture
