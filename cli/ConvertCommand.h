// dulmo convert SOURCE [--from FORMAT] [--to FORMAT] [-o FILE] [--mask ...]
#pragma once

#include "cli/Convert.h"

#include <string>

class TSignalWatch;

struct TConvertCommand {
  std::string file;               // "-": standard input
  std::string from = "recording"; // recording | scriptor | dump | dls
  std::string to = "dls";         // dls | scriptor | dump | recording
  std::string output;             // empty or "-": standard output
  std::string generator;          // "dulmo 2.04", for a .dump's first line
  TConvertOptions options;
};

// Converts as the command says: the whole source is read and checked
// first, and only then is anything written. Returns the exit code, with the
// reason printed on failure; an interrupt stops it between two steps.
int ConvertAction(const TConvertCommand& command, const TSignalWatch* signals);
