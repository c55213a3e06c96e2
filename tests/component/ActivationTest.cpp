#include "tests/component/SmartCardFixture.h"

#include "platform/Forms.h"
#include "tests/support/TestSystem.h"

#include <cstring>

namespace {

using fakes::Dir;

// The cursor changes of one whole activation or deactivation. Failed attempts are held to the same
// pair, so the wait cursor must not survive an error.
const std::vector<CursorShape> WaitThenDefault = {CursorShape::Wait, CursorShape::Default};

// The code in the text is also what LibHandle() holds after the failure: 2 when no library is
// found, 0 for a file that is no library.
std::string LoadError(int code) {
  return "Invalid/missing SmartCard library DULMO32.DLL (Error code " + std::to_string(code) +
         ")\r\nPls. download latest version at: " + DulmoDownloadAddress;
}

// Asks about the library by its full file, not just by DULMO32.DLL, a name the fake libraries
// share.
bool StillLoaded(const std::string& name) {
  return testsys::LibraryLoaded(fakes::LibraryFile(name));
}

// True when a DULMO32.DLL lies in a directory that the search always looks in.
bool LibraryInFixedDirectories() {
  char windows[512] = {};
  char system[512] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  GetSystemDirectoryA(system, sizeof system);
  // Changing the current directory cannot hide a library in one of these three places, so the test
  // that needs none to be found has to skip itself.
  for (const std::string& directory :
       {ExtractFilePath(ProgramFileName()), std::string(windows), std::string(system)})
    if (FileExists(JoinPath(directory, DULMO_LIBRARY_NAME)))
      return true;
  return false;
}

using Activation = SmartCardTest;

TEST_F(Activation, NoLibraryAnywhereFailsWithCode2EveryTime) {
  if (LibraryInFixedDirectories())
    GTEST_SKIP() << "a DULMO32.DLL is installed in a fixed search directory";
  TempDirectory empty;
  CurrentDirectory inEmpty(empty.Path());
  // The second attempt shows that a failure leaves no state that changes the next one: same
  // message, same handle value, same cursor changes.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Cursor.clear();
    EXPECT_EQ(MessageOf([&] { Card->SetActive(true); }), LoadError(2));
    EXPECT_FALSE(Card->Active());
    EXPECT_EQ(Card->LibHandle(), 2);
    EXPECT_EQ(Cursor, WaitThenDefault);
  }
}

struct BrokenLibraryCase {
  const char* name;
  const char* directory;
  std::string message;
  HMODULE libHandle;
  // GoogleTest finds this by argument-dependent lookup and prints the case by its name instead of
  // dumping its bytes.
  friend void PrintTo(const BrokenLibraryCase& c, std::ostream* out) { *out << c.name; }
};

class BrokenLibrary : public testing::TestWithParam<BrokenLibraryCase> {
protected:
  void SetUp() override {
    SetCursorHook([this](CursorShape shape) { Cursor.push_back(shape); });
  }
  // Declared before Platform and therefore destroyed after it. The hook set in SetUp holds a
  // pointer to this fixture and writes here.
  std::vector<CursorShape> Cursor;
  PlatformScope Platform;
};

TEST_P(BrokenLibrary, ActivationFailsAndLeavesNoLibraryLoaded) {
  const BrokenLibraryCase& c = GetParam();
  TSmartCard card(nullptr);
  CurrentDirectory inFake(Dir(c.directory));
  for (int attempt = 0; attempt < 2; ++attempt) {
    Cursor.clear();
    EXPECT_EQ(MessageOf([&] { card.SetActive(true); }), c.message);
    EXPECT_FALSE(card.Active());
    EXPECT_EQ(card.LibHandle(), c.libHandle);
    EXPECT_EQ(card.ServerHandle(), 0);
    EXPECT_EQ(Cursor, WaitThenDefault);
    // Checked inside the loop, so a library left loaded by the first attempt is not hidden by the
    // second.
    EXPECT_FALSE(StillLoaded(c.directory)) << "the library must be released";
  }
}

const std::string DownloadLine =
    std::string("\r\nPls. download latest version at: ") + DulmoDownloadAddress;

// What a failed load gives: Windows' LoadLibraryA 0 and the system's code
// (ERROR_BAD_EXE_FORMAT for a file that is no library), the stand-in its
// code 0.
#ifdef _WIN32
constexpr int NoLibraryCode = 193;
#else
constexpr int NoLibraryCode = 0;
#endif

std::string CaseName(const testing::TestParamInfo<BrokenLibraryCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenLibrary,
    testing::Values(
        BrokenLibraryCase{"FileThatIsNoLibrary", "notalib", LoadError(NoLibraryCode), 0},
        BrokenLibraryCase{"NoEntryPoint", "noexport",
                          "Invalid SmartCard library DULMO32.DLL (version mismatch)" + DownloadLine,
                          0},
        BrokenLibraryCase{"OpeningCallReturns18", "open18", "Cannot access SmartCard Server: 0012",
                          0},
        BrokenLibraryCase{"OpeningCallGivesNoHandle", "openneg",
                          "Cannot access SmartCard Server: 0000", 0},
        BrokenLibraryCase{"OpeningCallRaises", "openthrow",
                          "Cannot access SmartCard Server: server link fault", 0}),
    CaseName);

#ifdef _WIN32
// A library of the other processor (a 64-bit DULMO32.DLL beside a 32-bit
// program, or the reverse): the system's code says so.
INSTANTIATE_TEST_SUITE_P(Windows, BrokenLibrary,
                         testing::Values(BrokenLibraryCase{"LibraryOfTheOtherProcessor",
                                                           "otherarch", LoadError(193), 0}),
                         CaseName);
#endif

// Opening calls of the recording library: the result shows in hex, at
// least four digits, a negative one as its 32-bit two's complement.
TEST_F(Activation, OpeningCallFailuresShowTheResultInHex) {
  // Opening needs both a result of 0 or less and a positive handle. {0, 0} and {-1, -5} fail by
  // the handle, {1, 9} by the result. 0xABCDE has five digits and gets no padding, while 1 is
  // filled up to 0001.
  const struct {
    int32_t result;
    int32_t handle;
    const char* shown;
  } cases[] = {
      {0, 0, "0000"}, {-1, 0, "FFFFFFFF"},         {-1, -5, "FFFFFFFF"},
      {1, 9, "0001"}, {0x1234ABCD, 9, "1234ABCD"}, {0xABCDE, 9, "ABCDE"},
  };
  for (const auto& c : cases) {
    Fake.SetOpen(c.result, c.handle);
    CurrentDirectory inRecording(Dir("recording"));
    EXPECT_EQ(MessageOf([&] { Card->SetActive(true); }),
              std::string("Cannot access SmartCard Server: ") + c.shown)
        << c.result << ", handle " << c.handle;
    EXPECT_FALSE(Card->Active());
    EXPECT_EQ(Card->LibHandle(), 0);
    EXPECT_EQ(Card->ServerHandle(), 0);
  }
  // One opening call for each of the six cases, and no System,Info,ErrText, after it: without a
  // server handle there is nobody to ask for the reason.
  EXPECT_EQ(Fake.Commands(), std::vector<std::string>(std::size(cases), "<open>"))
      << "nothing follows a failed opening call";
}

TEST_F(Activation, OpensRegistersAndReadsTheDeviceList) {
  Fake.SetOpen(-7, 4242); // a result of 0 or less is success
  Fake.Reply("Device,List,", "Reader A\r\nReader B\r\n");
  Activate();
  EXPECT_GE(Card->LibHandle(), 32);
  EXPECT_EQ(Card->ServerHandle(), 4242);
  EXPECT_EQ(Cursor, WaitThenDefault);

  const std::vector<FakeCallInfo> calls = Fake.Calls();
  ASSERT_EQ(Fake.Commands(),
            (std::vector<std::string>{"<open>", "System,AddHWndMsg," + WndNumber() + ",1134",
                                      "Device,List,"}));
  // The handle goes in as -1, which asks the server for a new one; the 4242 it gives back is what
  // the next two calls carry.
  const FakeCallInfo& open = calls[0];
  EXPECT_EQ(open.handle, -1);
  EXPECT_EQ(open.commandLength, 0);
  EXPECT_TRUE(open.requestNull);
  EXPECT_EQ(open.requestLength, 0);
  EXPECT_TRUE(open.replyNull);
  EXPECT_EQ(open.replyCapacity, 0);

  const FakeCallInfo& add = calls[1];
  EXPECT_EQ(add.handle, 4242);
  EXPECT_EQ(add.commandLength, static_cast<int32_t>(std::strlen(add.command)));
  EXPECT_TRUE(add.requestNull);
  EXPECT_EQ(add.requestLength, 0);
  EXPECT_TRUE(add.replyNull);
  EXPECT_EQ(add.replyCapacity, 0);

  // The only one of the three calls with room for a reply. The line end after Reader B must not
  // add an empty entry to the list.
  const FakeCallInfo& list = calls[2];
  EXPECT_EQ(list.handle, 4242);
  EXPECT_EQ(list.replyCapacity, TSmartCard::ListReplyCapacity);
  EXPECT_TRUE(list.requestNull);
  EXPECT_EQ(Card->DeviceList()->Strings(), (std::vector<std::string>{"Reader A", "Reader B"}));
}

TEST_F(Activation, SettingTheSameValueDoesNothing) {
  Card->SetActive(false);
  EXPECT_TRUE(Cursor.empty());
  Activate();
  // Counted after the first activation, so that only calls made by the repeated one would show.
  const std::size_t calls = Fake.CallCount();
  Cursor.clear();
  Card->SetActive(true);
  EXPECT_TRUE(Cursor.empty()) << "the cursor is left alone";
  EXPECT_EQ(Fake.CallCount(), calls) << "nothing is sent";
  EXPECT_TRUE(Card->Active());
}

TEST_F(Activation, FailedRegistrationLeavesTheComponentActive) {
  Fake.Fail("System,AddHWndMsg,", "no such window");
  CurrentDirectory inRecording(fakes::Dir("recording"));
  // The exception carries the text fetched by System,Info,ErrText, which is why that command
  // stands third below, where Device,List, would otherwise be.
  EXPECT_EQ(MessageOf([&] { Card->SetActive(true); }), "no such window");
  EXPECT_TRUE(Card->Active());
  EXPECT_GE(Card->LibHandle(), 32);
  EXPECT_EQ(Card->ServerHandle(), 77);
  EXPECT_EQ(Cursor, WaitThenDefault);
  EXPECT_EQ(Fake.Commands(),
            (std::vector<std::string>{"<open>", "System,AddHWndMsg," + WndNumber() + ",1134",
                                      "System,Info,ErrText,"}))
      << "the device list is not read";
  // A card whose activation threw at this stage still holds the library and an open server, so it
  // has to be deactivated like any other.
  Card->SetActive(false);
  EXPECT_FALSE(Card->Active());
}

TEST_F(Activation, DeactivationWithdrawsTheWindowClosesAndReleases) {
  Fake.Reply("Device,List,", "Reader A\r\n");
  Activate();
  // Taken while active and read again after deactivation: the list object itself must stay valid,
  // not only its entries.
  TStringList* devices = Card->DeviceList();
  const std::size_t before = Fake.CallCount();
  Cursor.clear();
  Card->SetActive(false);
  EXPECT_FALSE(Card->Active());
  EXPECT_EQ(Card->LibHandle(), 0);
  EXPECT_EQ(Cursor, WaitThenDefault);
  EXPECT_EQ(Card->ServerHandle(), 77) << "the server handle is kept";
  EXPECT_EQ(devices->Strings(), std::vector<std::string>{"Reader A"}) << "lists are kept";

  const std::vector<FakeCallInfo> calls = Fake.Calls();
  ASSERT_EQ(Fake.Commands(before),
            (std::vector<std::string>{"System,DelHWnd," + WndNumber(), "System,Destroy,"}));
  // Both closing commands still carry the server handle. The window is withdrawn before the server
  // is told to close.
  for (std::size_t i = before; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].handle, 77);
    EXPECT_TRUE(calls[i].requestNull);
    EXPECT_TRUE(calls[i].replyNull);
    EXPECT_EQ(calls[i].replyCapacity, 0);
  }
}

TEST_F(Activation, DeactivationCompletesWhenBothClosingCommandsFail) {
  Activate();
  Fake.Fail("System,DelHWnd,");
  Fake.Fail("System,Destroy,");
  const std::size_t before = Fake.CallCount();
  EXPECT_NO_THROW(Card->SetActive(false));
  EXPECT_FALSE(Card->Active());
  EXPECT_EQ(Card->LibHandle(), 0);
  // Each failed command is followed by a query for its error text, and the failure of the first
  // does not keep the second from being sent. Nothing is thrown or shown to the user.
  EXPECT_EQ(Fake.Commands(before),
            (std::vector<std::string>{"System,DelHWnd," + WndNumber(), "System,Info,ErrText,",
                                      "System,Destroy,", "System,Info,ErrText,"}));
  EXPECT_TRUE(ErrorBox.empty());
}

TEST_F(Activation, ReactivationOpensAndRegistersAgain) {
  Activate();
  Card->SetActive(false);
  const std::size_t before = Fake.CallCount();
  Fake.SetOpen(0, 99);
  Activate();
  // The handle kept from the first session is replaced, not used again.
  EXPECT_EQ(Card->ServerHandle(), 99);
  EXPECT_EQ(Fake.Commands(before),
            (std::vector<std::string>{"<open>", "System,AddHWndMsg," + WndNumber() + ",1134",
                                      "Device,List,"}));
}

TEST_F(Activation, DestroyingAnActiveComponentDeactivatesItFirst) {
  // The failing pass comes last because the failures set in it are not taken back within the loop.
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "closing commands fail" : "closing commands succeed");
    Card = std::make_unique<TSmartCard>(nullptr);
    Activate();
    if (failing) {
      Fake.Fail("System,DelHWnd,");
      Fake.Fail("System,Destroy,");
    }
    // Window and number are read now because the card no longer exists after the reset.
    const HWND wnd = Card->NotifyWnd();
    const std::string number = WndNumber();
    const std::size_t before = Fake.CallCount();
    EXPECT_NO_THROW(Card.reset());

    std::vector<std::string> closing;
    const std::vector<FakeCallInfo> calls = Fake.Calls();
    for (std::size_t i = before; i < calls.size(); ++i) {
      // Error text queries occur only in the failing pass; leaving them out lets both passes be
      // compared with the same two commands.
      if (CommandText(calls[i]) == "System,Info,ErrText,")
        continue;
      closing.push_back(CommandText(calls[i]));
      if (closing.size() == 1) {
        EXPECT_EQ(calls[i].windowAlive, 1) << "the window still exists when it is withdrawn";
      }
    }
    EXPECT_EQ(closing, (std::vector<std::string>{"System,DelHWnd," + number, "System,Destroy,"}));
    // PostMessage returns 0 for a window that does not exist, which shows that the destructor
    // destroyed it.
    EXPECT_EQ(PostMessageA(wnd, WM_CARDNOTIFY, dnCardDetect, 0), 0) << "the window is gone";
    EXPECT_TRUE(ErrorBox.empty());
  }
}

TEST_F(Activation, DestroyingAnInactiveComponentSendsNothing) {
  Activate();
  Card->SetActive(false);
  // Counted after the deactivation, so its two closing commands are not taken for something the
  // destructor sent.
  const std::size_t before = Fake.CallCount();
  Card.reset();
  EXPECT_EQ(Fake.CallCount(), before);
}

TEST_F(Activation, TheServerHandleGoesWithEveryCommand) {
  Fake.SetOpen(0, 31337);
  Activate();
  Card->ExecCommand("Card,Info,", nullptr, 0, nullptr, 0);
  Card->SetActive(false);
  // Covers registration, device list, a plain command and the closing commands. The opening call
  // is left out because it is made before there is a handle.
  for (const FakeCallInfo& call : Fake.Calls())
    if (CommandText(call) != "<open>") {
      EXPECT_EQ(call.handle, 31337) << CommandText(call);
    }
}

} // namespace
