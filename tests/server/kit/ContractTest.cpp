// The calling contract of both card-server libraries, one table of cases
// run against each built DULMO32.DLL: the handles, the commands and their
// errors, text replies cut and data replies refused, the one export.
// Cases that need an open connection run against the PC/SC library only
// when the virtual PC/SC stack runs (run_with_stack.sh sets
// DULMO_PCSC_STACK): opening a session needs pcscd.
#include "component/DulmoComand.h"
#include "platform/WinApi.h"
#include "tests/support/TestSystem.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Library {
  std::string name;
  std::string file;
  bool sessions; // whether a connection can be opened here
};

void PrintTo(const Library& library, std::ostream* out) {
  *out << library.name;
}

std::vector<Library> Libraries() {
  std::vector<Library> libraries = {
      {"simserver", std::string(DULMO_SIMSERVER_DIR) + "/" DULMO_LIBRARY_NAME, true}};
  const std::string pcsc = std::string(DULMO_PCSC_DIR) + "/" DULMO_LIBRARY_NAME;
  if (std::filesystem::exists(pcsc))
    libraries.push_back({"pcsc", pcsc, std::getenv("DULMO_PCSC_STACK") != nullptr});
  return libraries;
}

TDulmoComand Load(const std::string& file) {
  const HMODULE module = LoadLibraryA(file.c_str()); // kept for the program's life
  if (module < 32)
    throw std::runtime_error("cannot load " + file + ": " + LastLoadError());
  auto* entry = reinterpret_cast<TDulmoComand>(GetProcAddress(module, DULMO_ENTRY_NAME));
  if (entry == nullptr)
    throw std::runtime_error("no entry point in " + file);
  return entry;
}

struct Answer {
  int32_t result;
  std::string reply;
};

class ServerContract : public ::testing::TestWithParam<Library> {
protected:
  void SetUp() override {
    testsys::UnsetEnv("DULMO_SIM_SCENARIO");
    entry = Load(GetParam().file);
  }
  void TearDown() override {
    if (handle > 0)
      Call(handle, "System,Destroy,");
  }

  // Opens a connection, or skips the test where none can be opened.
  void Open() {
    if (!GetParam().sessions)
      GTEST_SKIP() << "a PC/SC session needs the virtual PC/SC stack";
    int32_t h = -1;
    ASSERT_EQ(entry(&h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_GT(h, 0);
    handle = h;
  }

  // The reply buffer holds 16 bytes more than the capacity, which must stay
  // untouched.
  Answer Call(int32_t h, const std::string& command, const std::string& request = {},
              int32_t capacity = 32768) {
    std::string buffer(static_cast<std::size_t>(capacity) + 16, '\xEE');
    int32_t commandLength = static_cast<int32_t>(command.size());
    std::string data = request;
    int32_t requestLength = static_cast<int32_t>(data.size());
    int32_t replyLength = capacity;
    const int32_t result =
        entry(&h, command.empty() ? nullptr : command.data(), &commandLength,
              data.empty() ? nullptr : data.data(), &requestLength, buffer.data(), &replyLength);
    EXPECT_GE(replyLength, 0);
    EXPECT_LE(replyLength, capacity);
    EXPECT_EQ(buffer.substr(static_cast<std::size_t>(capacity)), std::string(16, '\xEE'));
    return {result, buffer.substr(0, static_cast<std::size_t>(std::max(replyLength, 0)))};
  }
  std::string ErrText(int32_t h) { return Call(h, "System,Info,ErrText,", {}, 254).reply; }

  TDulmoComand entry = nullptr;
  int32_t handle = 0;
};

TEST_P(ServerContract, ExportsTheEntryPointAndNothingElse) {
  EXPECT_EQ(testsys::ExportedNames(GetParam().file), std::vector<std::string>{"DulmoComand"});
}

TEST_P(ServerContract, HandlesThatAreNotOpenAreRefused) {
  for (const int32_t unknown : {0, -2, 12345678, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(unknown);
    int32_t h = unknown;
    const Answer answer = Call(h, "Device,List,");
    EXPECT_EQ(answer.result, 3);
    EXPECT_EQ(answer.reply, "");
    EXPECT_EQ(h, unknown) << "the handle stays as it was";
    const Answer text = Call(h, "System,Info,ErrText,", {}, 254);
    EXPECT_EQ(text.result, 3);
    EXPECT_EQ(text.reply, "Invalid server handle " + std::to_string(unknown));
  }
  EXPECT_EQ(Call(-1, "Device,List,").result, 3) << "handle -1 with a command opens nothing";
  int32_t replyLength = 100;
  char reply[100];
  EXPECT_EQ(entry(nullptr, "Device,List,", nullptr, nullptr, nullptr, reply, &replyLength), 3);
  EXPECT_EQ(replyLength, 0) << "the reply length is written on every way out";
  int32_t zero = 0;
  EXPECT_EQ(entry(nullptr, nullptr, &zero, nullptr, &zero, nullptr, &zero), 3)
      << "an opening call without a handle to write";
}

struct Step {
  std::string command;
  int32_t capacity;
  int32_t result;
  std::string expected; // the reply, or after an error the error text
  bool prefix = false;  // expected is how the text begins
};

// Run in order on one connection: both libraries answer these alike.
const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = {
      {"Device,Info,Mode,", 255, 0, "auto"},
      // Names without regard to case; one closing comma; the tree.
      {"device,INFO,mode", 255, 0, "auto"},
      {"System,Comands,", 32768, 0, "System\r\nDevice\r\nCard\r\n"},
      {"system,comands,DEVICE,info,", 32768, 0, "Index\r\nMode\r\nAttributes\r\nFeatures\r\n"},
      {"System,Comands,System,Destroy", 32768, 2, "System,Comands: no command System,Destroy"},
      // A text reply is cut to the capacity.
      {"System,Comands,", 3, 0, "Sys"},
      // What is no command, and arguments that do not fit.
      {"", 255, 1, "Empty command"},
      {"Foo,Bar,", 255, 1, "Unknown command: Foo,Bar,"},
      {"System,", 255, 1, "Incomplete command: System, (System,Comands,System lists its commands)"},
      {"Device,Info,Mode,,", 255, 2,
       "Device,Info,Mode: unexpected argument '' (Device,Info,Mode,)"},
      {"Card,Info,x", 255, 2, "Card,Info: unexpected argument 'x' (Card,Info,)"},
      {"Device,Select,", 255, 2, "Device,Select: missing argument (Device,Select,", true},
      {"Device,Select,x", 255, 2, "Device,Select: bad device number 'x'"},
      {"Device,SearchComPort,0", 255, 2, "Device,SearchComPort: bad port '0' (1 to 255)"},
      // Windows.
      {"System,AddHWndMsg,0,1134", 0, 2, "System,AddHWndMsg: bad window '0'"},
      {"System,AddHWndMsg,5,x", 0, 2, "System,AddHWndMsg: bad message number 'x'"},
      {"System,AddHWndMsg,5,1134", 0, 0, ""},
      {"System,DelHWnd,5", 0, 0, ""},
      {"System,DelHWnd,5", 0, 2, "System,DelHWnd: window 5 is not registered"},
      // The error text stays until the next error and is cut to its capacity.
      {"Device,Info,Mode,", 255, 0, "auto"},
      {"System,Info,ErrText,", 254, 0, "System,DelHWnd: window 5 is not registered"},
      {"System,Info,ErrText,", 14, 0, "System,DelHWnd"},
  };
  return steps;
}

TEST_P(ServerContract, AnswersOneTableAlike) {
  Open();
  if (IsSkipped() || HasFatalFailure())
    return;
  for (const Step& step : Steps()) {
    SCOPED_TRACE(step.command);
    const Answer answer = Call(handle, step.command, {}, step.capacity);
    ASSERT_EQ(answer.result, step.result) << ErrText(handle);
    const std::string text = step.result == 0 ? answer.reply : ErrText(handle);
    if (step.result != 0) {
      EXPECT_EQ(answer.reply, "") << "an error gives no reply";
    }
    if (step.prefix) {
      EXPECT_EQ(text.rfind(step.expected, 0), 0u) << text;
    } else {
      EXPECT_EQ(text, step.expected);
    }
  }
}

// A response APDU cut to the capacity and reported as success would be
// lost data: it is refused, and nothing is written.
TEST_P(ServerContract, ADataReplyThatDoesNotFitIsRefused) {
  Open();
  if (IsSkipped() || HasFatalFailure())
    return;
  const std::string select("\x00\xA4\x04\x00\x02\x3F\x00", 7);
  const Answer answer = Call(handle, "Card,Apdu,", select, 1);
  EXPECT_EQ(answer.result, 9) << ErrText(handle);
  EXPECT_EQ(answer.reply, "");
}

TEST_P(ServerContract, DestroyClosesTheHandle) {
  Open();
  if (IsSkipped() || HasFatalFailure())
    return;
  const int32_t closed = handle;
  EXPECT_EQ(Call(closed, "System,Destroy,").result, 0);
  handle = 0;
  EXPECT_EQ(Call(closed, "Device,Info,Mode,").result, 3);
  EXPECT_EQ(Call(closed, "System,Destroy,").result, 3) << "closed once only";
  EXPECT_EQ(ErrText(closed), "Invalid server handle " + std::to_string(closed));
  int32_t next = -1;
  ASSERT_EQ(entry(&next, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_GT(next, closed) << "handles are not handed out again";
  EXPECT_EQ(Call(next, "System,Destroy,").result, 0);
}

INSTANTIATE_TEST_SUITE_P(Libraries, ServerContract, ::testing::ValuesIn(Libraries()),
                         [](const ::testing::TestParamInfo<Library>& info) {
                           return info.param.name;
                         });

} // namespace
