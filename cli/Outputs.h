// The files a subcommand writes, held against those it reads before
// anything is read or written: an output that is one of the inputs would
// destroy what the session reads (a recording into its own scenario, a
// report over its script, a conversion over its source), and two outputs
// into one file would overwrite each other.
#pragma once

#include <string>
#include <vector>

struct TNamedFile {
  std::string what; // as the message names it: "--record", "the script"
  std::string file; // as given; "-": standard input (an input only)
};

// Why the outputs cannot be written: the first that is the same file as
// an input or as an earlier output; empty where they can.
std::string OutputClash(const std::vector<TNamedFile>& outputs,
                        const std::vector<TNamedFile>& inputs);
