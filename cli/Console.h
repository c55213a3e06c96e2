// What dulmo asks of the operating system about its standard streams and
// the console they may show on. One file per system implements it
// (ConsolePosix.cpp, ConsoleWin32.cpp).
#pragma once

#include <cstdio>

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
