// The main window's rules over a fake view: the start-up and shut-down
// order, command execution (the request read from the input pane, the
// reply shown in the output pane, the pending caption, the cursor, errors,
// the reply's tooltip) and the repeat.
#include "tests/core/FakeForm.h"
#include "tests/support/Directories.h"
#include "tests/support/TestSystem.h"
#include "textconv/MyStr.h"

#include <algorithm>

namespace {

// The last call of the library whose command is command.
FakeCallInfo LastCall(const RecordingLibrary& fake, const std::string& command) {
  const auto calls = fake.Calls();
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (CommandText(*it) == command)
      return *it;
  ADD_FAILURE() << "no call of " << command;
  return {};
}

std::string Repeat(const std::string& piece, int n) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += piece;
  return text;
}

long Runs(const RecordingLibrary& fake, const std::string& command) {
  const auto commands = fake.Commands();
  return std::count(commands.begin(), commands.end(), command);
}

} // namespace

// Start-up and shut-down -----------------------------------------------------------

TEST_F(MainFormTest, StartsUpInTheLayoutsOrder) {
  // While the component activates, AutoUnlock is off, no handler is bound
  // and it has no Config menu: those come after.
  Form.reset();
  Fake.Reset();
  struct Seen {
    bool autoUnlock = true;
    bool bound = true;
    bool menu = true;
  } seen;
  CommandHook = [&](const std::string&) {
    if (TTestForm* building = TTestForm::Building; building != nullptr && building->SC != nullptr) {
      seen.autoUnlock = building->SC->AutoUnlock();
      seen.bound = static_cast<bool>(building->SC->OnCardDetect);
      seen.menu = building->SC->ConfigPopupMenu() != nullptr;
    }
  };
  Form = Make(RecordingLibrary::Dir());
  CommandHook = nullptr;
  EXPECT_FALSE(seen.autoUnlock || seen.bound || seen.menu);

  EXPECT_EQ(Form->caption, "DULMO Test Tool V2.04");
  EXPECT_EQ(Form->timer, std::vector<bool>{true});
  ASSERT_NE(Form->SC, nullptr);
  EXPECT_TRUE(Form->SC->Active());
  EXPECT_TRUE(Form->SC->AutoUnlock());
  EXPECT_EQ(Form->SC->ConfigPopupMenu(), Form->PopupMenu1);
  EXPECT_GT(Form->PopupMenu1->Items()->Count(), 0) << "the component filled its menu";
  ASSERT_NE(Form->ReplyList(), nullptr);
  // FormCreate's activation of the active component sends nothing.
  EXPECT_EQ(Runs(Fake, "<open>"), 1);
  EXPECT_TRUE(Errors.empty());
  // The component's events reach the window's handlers.
  Fake.Notify(dnCardDetect, DulmoPackLParam(2));
  Application->ProcessMessages();
  Form->RunLater();
  EXPECT_EQ(Form->log.Lines(), std::vector<std::string>{"2 CardDetect"});
}

// The program's start-up: without a library the window's building fails
// after its own clean-up, the error goes to the report, there is no window
// and the exit code is 1; a recording that would empty the file the session
// reads is refused before anything is opened, with exit code 2.
TEST_F(MainFormTest, StartUpFailsWithTheReportAndTheExitCode) {
  static std::vector<std::string> reported;
  reported.clear();
  const auto report = [](const std::string& message) { reported.push_back(message); };
  Application->Title.clear();
  const TempDirectory empty;
  const int stopped = TFakeView::TimersStopped;
  int code = 0;
  std::unique_ptr<TTestForm> form;
  {
    CurrentDirectory inEmpty(empty.Path());
    form = StartMainForm<TTestForm>(report, code);
  }
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported.front().find("DULMO32.DLL"), std::string::npos) << reported.front();
  EXPECT_EQ(TFakeView::TimersStopped, stopped + 1) << "FormDestroy ran once";
  EXPECT_TRUE(Errors.empty()) << "no error box of the window's";
  EXPECT_EQ(Application->Title, "DULMO Test Tool V2.04");

  const std::string scenario = (empty.Path() / "scenario.txt").string();
  testsys::SetEnv("DULMO_SIM_SCENARIO", scenario);
  testsys::SetEnv("DULMO_RECORD", scenario);
  const std::size_t calls = Fake.CallCount();
  code = 0;
  {
    CurrentDirectory inLibrary(RecordingLibrary::Dir());
    form = StartMainForm<TTestForm>(report, code);
  }
  testsys::UnsetEnv("DULMO_RECORD");
  testsys::UnsetEnv("DULMO_SIM_SCENARIO");
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(code, 2);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_NE(reported.back().find("DULMO_SIM_SCENARIO"), std::string::npos) << reported.back();
  EXPECT_EQ(Fake.CallCount(), calls) << "nothing was opened";

  // With the library, the same start-up gives the window.
  CurrentDirectory inLibrary(RecordingLibrary::Dir());
  form = StartMainForm<TTestForm>(report, code);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->caption, "DULMO Test Tool V2.04");
  EXPECT_EQ(reported.size(), 2u);
  EXPECT_TRUE(form->FinishRecording()) << "no recording, none failed";
}

TEST_F(MainFormTest, ShutsDownWithTheTimerStoppedBeforeTheComponentGoes) {
  Fake.Notify(dnCardActive, DulmoPackLParam(1));
  Application->ProcessMessages(); // the line waits for the event loop
  bool timerOffAtWithdrawal = false;
  CommandHook = [&](const std::string& command) {
    if (command.rfind("System,DelHWnd,", 0) == 0)
      timerOffAtWithdrawal = !Form->timer.empty() && !Form->timer.back();
  };
  Form->Shutdown();
  EXPECT_TRUE(timerOffAtWithdrawal);
  EXPECT_EQ(Form->SC, nullptr);
  EXPECT_EQ(Form->log.Lines(), std::vector<std::string>{"1 CardActive"}) << "written out first";
  EXPECT_EQ(Form->ReplyList(), nullptr);
}

// Command execution ----------------------------------------------------------------

// What the library receives: the input pane's bytes in its view, as it
// shows its lines, cut to the transfer buffer; the command line cut to 255.
TEST_F(MainFormTest, ExecuteSendsTheInputPanesBytes) {
  struct Case {
    const char* name;
    bool hex;
    std::string input; // lines joined by '\n'
    std::size_t wrapAt;
    std::string request;
  };
  const std::string hexLines = Repeat(Repeat("A5", 128) + "\n", 300);
  const Case cases[] = {
      {"text empty", false, "", 0, ""},
      {"text lines as CR LF", false, "AB\nCD", 0, "AB\r\nCD"},
      {"text 40000 chars", false, std::string(40000, 'q'), 0, std::string(31999, 'q')},
      {"text 31999 chars", false, std::string(31999, 'q'), 0, std::string(31999, 'q')},
      {"hex two lines", true, "01 02 03\n0A0B", 0, "\x01\x02\x03\x0A\x0B"},
      {"hex loose", true, "4-1,4:2\n\n 7 ", 0, "\x04\x01\x04\x02\x07"},
      {"hex line without digits", true, "zz ,,\n41", 0, "A"},
      {"hex line cut at 255", true, std::string(300, '2'), 0, std::string(127, '\x22') + '\x02'},
      {"hex line read as shown", true, Repeat("11 ", 100), 30, std::string(100, '\x11')},
      // Each line is cut at 255 characters: 127 bytes and a half byte.
      {"hex 38400 bytes", true, hexLines, 0, Repeat(std::string(127, '\xA5') + '\x0A', 250)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Form->CheckHex(TPaneId::In, c.hex);
    Form->paneIn.wrapAt = c.wrapAt;
    Form->paneIn.Type(c.input);
    Form->Execute("Card,Echo,");
    const FakeCallInfo call = LastCall(Fake, "Card,Echo,");
    EXPECT_EQ(call.requestLength, static_cast<int32_t>(c.request.size()));
    const auto shown =
        static_cast<std::size_t>(std::min(call.requestLength, FakeCallInfo::TextMax));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(call.request), shown),
              c.request.substr(0, shown));
    EXPECT_TRUE(call.sameBuffer);
    EXPECT_EQ(call.replyCapacity, 32000);
  }
  const std::string command = "Card,Echo," + std::string(290, 'x');
  Form->Execute(command);
  EXPECT_EQ(CommandText(Fake.Calls().back()), command.substr(0, 255));
  EXPECT_TRUE(Errors.empty());
}

// The output pane shows the reply in its view and counts it; each reply
// replaces the one before, its count too.
TEST_F(MainFormTest, ExecuteShowsTheReplyInTheOutputPanesView) {
  struct Case {
    const char* name;
    bool hex;
    std::string reply;
    std::string shown; // as the control holds it
    int count;
  };
  std::string twenty;
  for (int i = 0; i < 20; ++i)
    twenty += static_cast<char>(i);
  std::string full(32000, '\0');
  for (std::size_t i = 0; i < full.size(); ++i)
    full[i] = static_cast<char>(i * 7);
  std::string fullHex;
  for (int32_t line = 0; line < 4000; ++line)
    fullHex += std::string(line == 0 ? "" : "\r\n") + BytesToHex(line * 8, 8, full.data());
  const Case cases[] = {
      {"hex 20 bytes", true, twenty,
       "00 01 02 03 04 05 06 07 \r\n08 09 0A 0B 0C 0D 0E 0F \r\n10 11 12 13 ", 20},
      {"hex 16 bytes", true, twenty.substr(0, 16),
       "00 01 02 03 04 05 06 07 \r\n08 09 0A 0B 0C 0D 0E 0F ", 16},
      {"hex 0 bytes", true, "", "", 0},
      {"hex 32000 bytes", true, full, fullHex, 32000},
      {"text 0 bytes", false, "", "", 0},
      {"text stops at NUL", false, std::string("AB\0CD", 5), "AB", 2},
      {"text CR LF, CR, LF end lines", false, "A\r\nB\rC\nD", "A\r\nB\r\nC\r\nD", 10},
      {"text 8-bit", false, "\xC4x", "\xC4x", 2},
      {"text full buffer", false, std::string(32000, 'Z'), std::string(32000, 'Z'), 32000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Form->CheckHex(TPaneId::Out, c.hex);
    Fake.Reply("Card,Long,", std::string(40, 'L'));
    Form->Execute("Card,Long,");
    EXPECT_EQ(Form->LenOutCount(), 40);
    Fake.Reply("Card,Data,", c.reply);
    Form->Execute("Card,Data,");
    EXPECT_EQ(Form->paneOut.text, c.shown);
    EXPECT_EQ(Form->LenOutCount(), c.count);
    EXPECT_EQ(Form->countCaption[1], "Len: " + std::to_string(c.count));
  }
  EXPECT_TRUE(Errors.empty());
}

// Executions nest where a handler processes messages during the call: each
// counts from its start to its end, the caption is painted before each
// call, and the cursor is busy while one runs.
TEST_F(MainFormTest, ThePendingCaptionAndTheCursorFollowNestedExecutions) {
  std::vector<std::string> during;
  std::vector<TCursor> cursors;
  bool nested = false;
  CommandHook = [&](const std::string& command) {
    if (command != "Card,Slow,")
      return;
    during.push_back(Form->executeCaption);
    cursors.push_back(Screen->Cursor());
    if (!std::exchange(nested, true))
      Form->ButExeClick(Form.get());
  };
  Form->Execute("Card,Slow,");
  EXPECT_EQ(during, (std::vector<std::string>{"Pending: 1", "Pending: 2"}));
  EXPECT_EQ(Form->painted, (std::vector<std::string>{"Pending: 1", "Pending: 2"}));
  EXPECT_EQ(cursors, (std::vector<TCursor>{crHourGlass, crHourGlass}));
  EXPECT_EQ(Form->executeCaption, "Execute");
  EXPECT_EQ(Form->Pending(), 0);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

// A failing command: the error box shows the error as raised, the panes and
// the command line keep what they held, the count and the cursor come back.
TEST_F(MainFormTest, AFailedCommandKeepsThePanesAndReportsTheError) {
  struct Case {
    const char* name;
    int32_t result; // FakeResultThrow: the library lets an exception out
    const char* message;
  };
  for (const Case& c : {Case{"server error", 7, "Card is broken"},
                        Case{"library fault", FakeResultThrow, "library fault"}}) {
    SCOPED_TRACE(c.name);
    Errors.clear();
    Fake.Reply("Card,Apdu,", "\x6A\x82");
    Form->Execute("Card,Apdu,");
    const std::string toolTip = Form->toolTip;
    if (c.result == FakeResultThrow)
      Fake.Reply("Card,Broken,", "", FakeResultThrow);
    else
      Fake.Fail("Card,Broken,", c.result, c.message);
    Form->paneIn.Type("keep");
    TCursor inBox = crHourGlass;
    WhileBoxOpen = [&] { inBox = Screen->Cursor(); };
    Form->Execute("Card,Broken,");
    WhileBoxOpen = nullptr;
    EXPECT_EQ(Errors, std::vector<std::string>{c.message});
    EXPECT_EQ(Form->paneOut.text, "j\x82");
    EXPECT_EQ(Form->paneIn.text, "keep");
    EXPECT_EQ(Form->commandLine, "Card,Broken,");
    EXPECT_EQ(Form->toolTip, toolTip);
    EXPECT_EQ(Form->executeCaption, "Execute");
    EXPECT_EQ(Form->Pending(), 0);
    EXPECT_EQ(inBox, crDefault);
  }
}

// The reply pane's tooltip: what the status word that ends the reply to an
// APDU command means; nothing for other replies.
TEST_F(MainFormTest, TheReplysTooltipSaysWhatItsStatusWordMeans) {
  struct Case {
    const char* command;
    std::string reply;
    const char* toolTip;
  };
  const Case cases[] = {
      {"Card,Apdu,", "\x6A\x82", "SW 6A 82: wrong parameters P1-P2: file or application not found"},
      {"Card,Echo,", "\x6A\x82", ""},
      {"Card,ApduAuto,", std::string("\x01\x02\x6D\x00", 4),
       "SW 6D 00: instruction code not supported or invalid"},
      {"Card,Apdu,", "\x90", ""},
      {"Vendor,SendApdu,", std::string("\x6D\x00", 2),
       "SW 6D 00: instruction code not supported or invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Fake.Reply(c.command, c.reply);
    Form->Execute(c.command);
    EXPECT_EQ(Form->toolTip, c.toolTip);
  }
}

// The repeat ----------------------------------------------------------------------

// Each tick stops the timer and starts it again, however the run ends; it
// runs the command line as it is then, only while "Rpt. Exec." is checked.
TEST_F(MainFormTest, ATickRunsTheCommandOnlyWhileTheRepeatIsOn) {
  Form->timer.clear();
  Form->commandLine = "Card,Echo,";
  Form->Tick();
  EXPECT_EQ(Runs(Fake, "Card,Echo,"), 0);
  Form->CheckRepeat(true);
  Form->Tick();
  Form->commandLine = "Card,Info,";
  Form->Tick();
  EXPECT_EQ(Runs(Fake, "Card,Echo,"), 1);
  EXPECT_EQ(Runs(Fake, "Card,Info,"), 1);
  EXPECT_EQ(Form->timer, (std::vector<bool>{false, true, false, true, false, true}));
  Form->CheckRepeat(false);
  Form->Tick();
  EXPECT_EQ(Runs(Fake, "Card,Info,"), 1);
}

// A failing repeated run ends the repeat before its report shows: one
// failure, one report, and no tick runs while it is open or after.
TEST_F(MainFormTest, AFailingRepeatedRunEndsTheRepeatWithOneReport) {
  Fake.Fail("Card,Broken,", 3, "no card");
  Form->commandLine = "Card,Broken,";
  Form->CheckRepeat(true);
  bool checkedInBox = true;
  WhileBoxOpen = [&] {
    checkedInBox = Form->repeatChecked || Form->Repeating();
    Form->Tick(); // the timer goes on while the box is open
  };
  Form->Tick();
  WhileBoxOpen = nullptr;
  Form->Tick();
  EXPECT_FALSE(checkedInBox);
  EXPECT_EQ(Errors, std::vector<std::string>{"no card"});
  EXPECT_EQ(Runs(Fake, "Card,Broken,"), 1);
  EXPECT_FALSE(Form->repeatChecked);
  EXPECT_TRUE(Form->timer.back()) << "re-armed";
}

// While any report of the window is open, no repeated run starts; once it
// is closed, they go on.
TEST_F(MainFormTest, NoRepeatedRunStartsWhileAReportIsOpen) {
  Fake.Fail("Card,Broken,", 3, "no card");
  Form->commandLine = "Card,Echo,";
  Form->CheckRepeat(true);
  WhileBoxOpen = [&] {
    EXPECT_EQ(Form->ReportsOpen(), 1);
    Form->Tick();
  };
  Form->Execute("Card,Broken,");
  WhileBoxOpen = nullptr;
  EXPECT_EQ(Runs(Fake, "Card,Echo,"), 0);
  EXPECT_TRUE(Form->Repeating()) << "the failure was no repeated run's";
  Form->commandLine = "Card,Echo,";
  Form->Tick();
  EXPECT_EQ(Runs(Fake, "Card,Echo,"), 1);
}

// A double-click in the tree ends the repeat and runs the command once.
TEST_F(MainFormTest, ADoubleClickEndsTheRepeatAndRunsOnce) {
  Form->CheckRepeat(true);
  Form->commandLine = "Card,";
  Form->Guarded([&] { Form->Outline1DblClick(Form.get()); });
  EXPECT_FALSE(Form->repeatChecked);
  Form->Tick();
  EXPECT_EQ(Runs(Fake, "Card,"), 1);
}
