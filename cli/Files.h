// What dulmo asks of the operating system about files and paths: whole
// files read and written, a file written a piece at a time, names made
// absolute and resolved, the current directory, the directory the library
// is loaded from. One file per system implements it (FilesPosix.cpp,
// FilesWin32.cpp). File names are UTF-8 on both; on Windows they are
// converted at the system's calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TSignalWatch;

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

// A relative file name in the variable is made absolute from the current
// directory, so that it names the same file after a change of directory.
void MakeEnvironmentPathAbsolute(const char* variable);
