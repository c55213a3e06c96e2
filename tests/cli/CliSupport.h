// What the tests of the dulmo program share: where the program and the
// libraries are, files in a temporary directory, and the program's output
// split into lines.
#pragma once

#include "tests/cli/Process.h"
#include "tests/support/Directories.h"
#include "tests/support/FakeHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace clitest {

inline std::string Program() {
  return DULMO_PROGRAM;
}
inline std::string SimDir() {
  return DULMO_SIMSERVER_DIR;
}
inline std::string FakeDir(const std::string& name) {
  return fakes::Dir(name).string();
}
inline std::string CallLogDir() {
  return DULMO_CLI_FAKES_DIR "/calllog";
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

inline std::string Describe(const TResult& r) {
  return "exit " + std::to_string(r.exitCode) + " signal " + std::to_string(r.signal) +
         (r.timedOut ? " (timed out)" : "") + "\n--- stdout:\n" + r.out + "--- stderr:\n" + r.err;
}

// A temporary directory for scripts, scenarios, reports and logs, and the
// launch of dulmo against the simulated server with a given scenario.
class CliTest : public ::testing::Test {
protected:
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = (FDir.Path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string Path(const std::string& name) const { return (FDir.Path() / name).string(); }
  std::string ReadBack(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // dulmo against the simulated server; scenario: its text, or none.
  TLaunch Sim(std::vector<std::string> args, const std::string& scenario = "") {
    TLaunch launch;
    launch.args = {"-L", SimDir()};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.cwd = FDir.Path().string();
    if (scenario.empty())
      launch.env["DULMO_SIM_SCENARIO"] = std::nullopt;
    else
      launch.env["DULMO_SIM_SCENARIO"] = File("scenario.txt", scenario);
    launch.env["DULMO_LIBRARY_DIR"] = std::nullopt;
    return launch;
  }

  TempDirectory FDir;
};

} // namespace clitest
