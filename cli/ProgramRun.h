// What dulmo capture and dulmo replay share: the program run with the
// capture's client library, and what that library reported.
#pragma once

#include "cli/Program.h"

#include <string>
#include <vector>

class TSignalWatch;

using TVariables = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct TLibraryRun {
  int exitCode = 0; // the program's (128 + N for signal N; 126, 127 not started)
  bool started = false;
  std::vector<std::string> problems; // what the library reported, a line each
};

// Runs the program with the library (variables for it set, the others of
// both modes taken away); false, with the reason printed, where the
// library is not there (exit code 3 in run.exitCode).
bool RunProgramWithLibrary(const std::vector<std::string>& program, TVariables variables,
                           const TSignalWatch& signals, TLibraryRun& run);
