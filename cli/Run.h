// dulmo run's action on the hosted component: the steps of each script in
// order, one line per step, a summary at the end and, when asked, a JUnit
// report. Its options and the reading of the scripts are in Run.cpp.
#pragma once

#include "script/Script.h"

#include <cstdint>
#include <string>
#include <vector>

class THost;
class TOutput;

struct TRunOptions {
  bool stopOnFail = false;
  // -v: each command step's exchanges with the card under its line.
  bool verbose = false;
  // --step-timeout: how long a command step may take; 0: no limit. A
  // script's "timeout" directive sets it for the steps after it.
  int64_t stepTimeoutMs = 0;
  std::string junitFile; // absolute; empty: none
};

int RunAction(THost& host, TOutput& out, const std::vector<TScript>& scripts,
              const TRunOptions& options);
