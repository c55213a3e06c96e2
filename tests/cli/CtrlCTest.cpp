// dulmo.exe and the console's Ctrl-C: a run whose second step sleeps gets
// Ctrl-C (GenerateConsoleCtrlEvent to this console, which dulmo shares)
// while that step runs. The step finishes, the third does not run, the
// report says so, and dulmo exits with 130. Under a step limit the wait
// ends at once; a second Ctrl-C quits at once; either way the recording
// ends with the call under way and what happened.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const std::string& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// This program hears Ctrl-C too, and goes on.
BOOL WINAPI Ignore(DWORD) {
  return TRUE;
}

// An inheritable handle of a file for the child's output.
HANDLE OutputFile(const std::string& name) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A console of its own, for this program and dulmo: the one it was started
// with may be none, or one that takes no control events.
void OwnConsole() {
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  ASSERT_TRUE(SetConsoleCtrlHandler(Ignore, TRUE));
}

// Runs dulmo against the simulated server with arguments, its output in
// out.txt and err.txt; once standard output holds ready (and settle has
// passed), presses Ctrl-C that many times; its exit code.
DWORD RunPressing(const std::string& arguments, const std::string& ready, int presses,
                  std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
  const HANDLE out = OutputFile("out.txt");
  const HANDLE err = OutputFile("err.txt");
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  EXPECT_NE(err, INVALID_HANDLE_VALUE);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = out;
  start.hStdError = err;
  std::string command =
      std::string("\"") + DULMO_PROGRAM + "\" -L \"" + DULMO_SIMSERVER_DIR + "\" " + arguments;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &start, &process);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) {
    ADD_FAILURE() << "cannot start dulmo: " << GetLastError();
    return 0;
  }
  // Standard output goes to a file in blocks, written out at least each
  // tenth of a second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadAll("out.txt").find(ready) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(ReadAll("out.txt").find(ready), std::string::npos) << ReadAll("err.txt");
  std::this_thread::sleep_for(settle);
  for (int i = 0; i < presses; ++i) {
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// The lines of a file.
std::vector<std::string> LinesOf(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(file));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(CtrlC, FinishesTheCallUnderWayAndExitsWith130) {
  OwnConsole();
  Write("slow.dls", "Card,Echo, 01 -> 01\nSystem,Sleep,3000\nCard,Echo, 02 -> 02\n");
  // The sleep is under way once the first step's line is out.
  const DWORD code = RunPressing("run slow.dls --junit report.xml", "slow.dls:1", 1);
  const std::string output = ReadAll("out.txt");
  const std::string errors = ReadAll("err.txt");
  EXPECT_EQ(code, 130u) << output << errors;
  EXPECT_NE(output.find("System,Sleep,3000\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("slow.dls:3"), std::string::npos) << output;
  EXPECT_NE(output.find("2 steps: 2 passed, 0 failed, in "), std::string::npos) << output;
  EXPECT_NE(output.find(" (interrupted)\n"), std::string::npos) << output;
  EXPECT_EQ(errors, "\ndulmo: interrupted: finishing the current call (again to quit at once)\n");
  EXPECT_NE(ReadAll("report.xml")
                .find("message=\"interrupted by Ctrl-C before this step: it and "
                      "the steps after it did not run\""),
            std::string::npos)
      << ReadAll("report.xml");
}

TEST(CtrlC, UnderALimitOrPressedTwiceEndsAtOnceAndTheRecordingSaysSo) {
  OwnConsole();
  Write("hang.dls", "Card,Echo, 01 -> 01\nSystem,Sleep,10000\nCard,Echo, 02 -> 02\n");
  struct Case {
    std::string options;
    int presses;
    std::string error;  // of line 2 in the report
    std::string ending; // the recording's last line, after its time
  };
  const Case cases[] = {
      {"--step-timeout 60s", 1,
       "interrupted by Ctrl-C during this step: it and the steps after it did not finish",
       " end: interrupted by Ctrl-C during a call"},
      {"", 2, "", " end: interrupted again by Ctrl-C: dulmo quit at once"},
  };
  for (const Case& c : cases) {
    DeleteFileA("report.xml");
    // The sleep of ten seconds is under way a second after the first step.
    const DWORD code = RunPressing("run hang.dls --record hang.dlr --junit report.xml " + c.options,
                                   "hang.dls:1", c.presses, std::chrono::seconds(1));
    EXPECT_EQ(code, 130u) << ReadAll("out.txt") << ReadAll("err.txt");
    const std::vector<std::string> lines = LinesOf("hang.dlr");
    ASSERT_GE(lines.size(), 2u) << ReadAll("hang.dlr");
    EXPECT_EQ(lines[lines.size() - 2].rfind("# ", 0), 0u) << ReadAll("hang.dlr");
    EXPECT_NE(lines[lines.size() - 2].find(" unfinished "), std::string::npos)
        << ReadAll("hang.dlr");
    EXPECT_NE(lines[lines.size() - 2].find("ms System,Sleep,10000 -> no reply"), std::string::npos)
        << ReadAll("hang.dlr");
    const std::string& last = lines.back();
    EXPECT_EQ(last.substr(last.size() - std::min(last.size(), c.ending.size())), c.ending)
        << ReadAll("hang.dlr");
    if (c.error.empty())
      continue;
    const std::string report = ReadAll("report.xml");
    EXPECT_NE(report.find("name=\"line 2: System,Sleep,10000\""), std::string::npos) << report;
    EXPECT_NE(report.find("message=\"" + c.error + "\""), std::string::npos) << report;
  }
}

} // namespace
