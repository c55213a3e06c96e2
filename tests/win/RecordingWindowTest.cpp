// Dulmot32.exe recording its session (DULMO_RECORD): a recording that
// cannot be written says so once, in an error box, while the window goes
// on, and the program ends with exit code 1; one that names the file of
// the scenario it reads (here in another letter case) is refused at the
// start, before anything is opened, with exit code 2.
#include <windows.h>

#include "tests/win/RemoteWindow.h"
#include "win/Layout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// A variable of this process, which the program inherits, while it lives.
class TVariable {
public:
  TVariable(const char* name, const std::string& value) : FName(name) {
    ::SetEnvironmentVariableA(name, value.c_str());
  }
  ~TVariable() { ::SetEnvironmentVariableA(FName, nullptr); }
  TVariable(const TVariable&) = delete;
  TVariable& operator=(const TVariable&) = delete;

private:
  const char* FName;
};

std::string TempFile(const std::string& name) {
  char temp[MAX_PATH] = {};
  ::GetTempPathA(sizeof temp, temp);
  return std::string(temp) + "dulmo-recording-" + std::to_string(::GetCurrentProcessId()) + "-" +
         name;
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WindowRecordingTest, ARecordingThatCannotBeWrittenIsReportedOnceAndEndsWith1) {
  // Wine's view of the host's /dev/full, whose every write fails.
  const std::string full = "Z:\\dev\\full";
  const HANDLE probe = ::CreateFileA(full.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE)
    GTEST_SKIP() << "no " << full << " here";
  ::CloseHandle(probe);
  const TVariable record("DULMO_RECORD", full);
  TProgram program(DULMO_SIMSERVER_DIR);
  ASSERT_TRUE(program.Started());
  HWND form = nullptr;
  ASSERT_TRUE(
      WaitFor([&] { return (form = FindOf(program.Id(), FormClassName, Title)) != nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return !ErrorBoxes(program.Id()).empty(); }, 10));
  ::Sleep(1500); // three ticks of the timer
  const auto open = ErrorBoxes(program.Id());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_NE(open.front().second.find("cannot write the recording " + full +
                                     ": No space left on device (recording stopped)"),
            std::string::npos)
      << open.front().second;
  ::PostMessageA(open.front().first, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(WaitFor([&] { return ErrorBoxes(program.Id()).empty(); }, 10));
  // The session goes on, without another box.
  SetText(::GetDlgItem(form, idEdit1), "Card,Echo,");
  Send(::GetDlgItem(form, idButExe), BM_CLICK);
  ::Sleep(1500);
  EXPECT_TRUE(ErrorBoxes(program.Id()).empty());
  EXPECT_EQ(Text(::GetDlgItem(form, idButExe)), "Execute");
  ::PostMessageA(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.ExitCode(), 1);
}

TEST(WindowRecordingTest, ARecordingIntoTheScenarioItReadsIsRefusedWithExitCode2) {
  const std::string scenario = TempFile("scenario.txt");
  std::ofstream(scenario, std::ios::binary) << "device 1 Desk\n";
  std::string upper = scenario;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  {
    const TVariable record("DULMO_RECORD", upper);
    TProgram program(DULMO_SIMSERVER_DIR, scenario.c_str());
    ASSERT_TRUE(program.Started());
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = FindOf(program.Id(), "#32770", Title)) != nullptr; }));
    EXPECT_EQ(FindOf(program.Id(), FormClassName, nullptr), nullptr) << "no main window";
    const auto boxes = ErrorBoxes(program.Id());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes.front().second.find("DULMO_RECORD " + upper +
                                        " is the file that DULMO_SIM_SCENARIO names"),
              std::string::npos)
        << boxes.front().second;
    ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program.ExitCode(), 2);
  }
  ::SetEnvironmentVariableA("DULMO_SIM_SCENARIO", nullptr);
  EXPECT_EQ(ReadAll(scenario), "device 1 Desk\n");
  ::DeleteFileA(scenario.c_str());
}

} // namespace
