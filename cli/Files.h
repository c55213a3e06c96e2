// The files dulmo is given: read with a limit and an eye on Ctrl-C, and
// named the way the file system names them from where dulmo was started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Standard input, output and error that the caller closed are opened on
// /dev/null the wrong way round (output for reading, input for writing):
// their use still fails as on a closed descriptor, and no file that dulmo
// opens later takes their number. Call first thing in main.
void ReserveStandardStreams();

struct TReadResult {
  enum class TEnd { Done, Failed, TooLong, Interrupted };
  TEnd end = TEnd::Done;
  std::string error;                 // Failed: "cannot read x.dls: No such file or directory"
  std::optional<std::uint64_t> size; // TooLong: the file's size where it is known
};

// The whole file, or standard input for "-", into bytes; at most limit
// bytes: reading stops right behind the limit (TooLong). interruptFd (or
// -1) becomes readable on Ctrl-C, which ends a read that waits for input
// (Interrupted).
TReadResult ReadWholeFile(const std::string& file, std::size_t limit, int interruptFd,
                          std::string& bytes);

// path as an absolute name that the file system resolves to what path
// names from the current directory now (symbolic links and ".." are left
// to it); on failure false with the reason.
bool AbsoluteFromHere(const std::string& path, std::string& absolute, std::string& error);
