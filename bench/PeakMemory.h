// The peak resident memory of a process, from /proc, for the benchmarks.
#pragma once

#include <fstream>
#include <string>

namespace bench {

// VmHWM of the process (this one by default) in kB; -1 where it cannot be read.
inline long PeakRssKb(const std::string& process = "self") {
  std::ifstream status("/proc/" + process + "/status");
  std::string name;
  while (status >> name) {
    if (name == "VmHWM:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

} // namespace bench
