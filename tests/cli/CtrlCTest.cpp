// dulmo.exe and the console's Ctrl-C: a run whose second step sleeps gets
// Ctrl-C (GenerateConsoleCtrlEvent to this console, which dulmo shares)
// while that step runs. The step finishes, the third does not run, the
// report says so, and dulmo exits with 130.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

TEST(CtrlC, FinishesTheCallUnderWayAndExitsWith130) {
  // A console of its own, for this program and dulmo: the one it was
  // started with may be none, or one that takes no control events.
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  ASSERT_TRUE(SetConsoleCtrlHandler(Ignore, TRUE));

  Write("slow.dls", "Card,Echo, 01 -> 01\nSystem,Sleep,3000\nCard,Echo, 02 -> 02\n");
  const HANDLE out = OutputFile("out.txt");
  const HANDLE err = OutputFile("err.txt");
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = out;
  start.hStdError = err;
  std::string command = std::string("\"") + DULMO_PROGRAM + "\" -L \"" + DULMO_SIMSERVER_DIR +
                        "\" run slow.dls --junit report.xml";
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &start, &process))
      << GetLastError();
  CloseHandle(out);
  CloseHandle(err);

  // The sleep is under way once the first step's line is out (standard
  // output goes to a file in blocks, written out at least each second).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadAll("out.txt").find("slow.dls:1") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(ReadAll("out.txt").find("slow.dls:1"), std::string::npos) << ReadAll("err.txt");
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();

  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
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

} // namespace
