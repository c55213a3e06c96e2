// Dulmot32.exe driven from outside, as a user's tools see it: the test
// starts the program against the simulated card server, finds its window by
// class and title, checks every control's place, kind and caption against
// the stored layout, clicks and types in the command tree, executes
// commands through the Execute button and reads the reply pane, reads from
// the screen the pending count during a command and the gauge's colours,
// sees the server's notifications reach the log, opens the Config menu at
// its place and closes the window (exit code 0). Without a card-server
// library, start-up ends with the error box and exit code 1. With
// DULMO_SCREENSHOT set to a file name, the window is saved there as PNG
// before it is closed.
#include <windows.h>

#include <commctrl.h>

#include "tests/win/RemoteWindow.h"
#include "win/Layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// One run of the program against the simulated server for the whole suite;
// the tests act on it in their order, the last one closes it.
class WindowTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    Program = new TProgram(DULMO_SIMSERVER_DIR);
    if (Program->Started())
      WaitFor([] { return (Form = FindOf(Program->Id(), FormClassName, Title)) != nullptr; });
  }
  static void TearDownTestSuite() {
    delete Program;
    Program = nullptr;
    Form = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(Program->Started()) << "Dulmot32.exe did not start";
    ASSERT_NE(Form, nullptr) << "no window \"" << Title << "\" of class " << FormClassName;
  }

  static HWND Control(TControlId id) { return ::GetDlgItem(Form, id); }
  // The tree's n-th top-level item, or the n-th child of parent (from 0).
  static LRESULT TreeItem(int n, LRESULT parent = 0) {
    HWND tree = Control(idOutline1);
    LRESULT item = parent == 0 ? Send(tree, TVM_GETNEXTITEM, TVGN_ROOT)
                               : Send(tree, TVM_GETNEXTITEM, TVGN_CHILD, parent);
    for (; n > 0 && item != 0; --n)
      item = Send(tree, TVM_GETNEXTITEM, TVGN_NEXT, item);
    return item;
  }
  // The control of the window that has the keyboard focus.
  static HWND Focused() {
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    const DWORD thread = ::GetWindowThreadProcessId(Form, nullptr);
    return ::GetGUIThreadInfo(thread, &gui) != 0 ? gui.hwndFocus : nullptr;
  }
  static void CloseErrorBoxes() {
    for (const auto& box : ErrorBoxes(Program->Id()))
      ::PostMessageA(box.first, WM_COMMAND, IDOK, 0);
    WaitFor([] { return ErrorBoxes(Program->Id()).empty(); }, 10);
  }

  // Types command into the command line and clicks Execute; the click
  // returns once the command is done.
  static void Execute(const std::string& command) {
    SetText(Control(idEdit1), command);
    Send(Control(idButExe), BM_CLICK);
  }

  static TProgram* Program;
  static HWND Form;
};

TProgram* WindowTest::Program = nullptr;
HWND WindowTest::Form = nullptr;

TEST_F(WindowTest, ShowsEveryControlOfTheLayoutInItsPlace) {
  EXPECT_TRUE(::IsWindowVisible(Form));
  RECT client{};
  ::GetClientRect(Form, &client);
  EXPECT_EQ(client.right, FormClientWidth);
  EXPECT_EQ(client.bottom, FormClientHeight);

  for (const TControlLayout& layout : FormControls) {
    SCOPED_TRACE(layout.name);
    HWND control = Control(layout.id);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(::IsWindowVisible(control));
    const RECT place = PlaceOf(control);
    EXPECT_EQ(place.left, layout.left);
    EXPECT_EQ(place.top, layout.top);
    EXPECT_EQ(place.right - place.left, layout.width);
    EXPECT_EQ(place.bottom - place.top, layout.height);

    const auto style = static_cast<DWORD>(::GetWindowLongPtrA(control, GWL_STYLE));
    const std::string className = ClassOf(control);
    switch (layout.kind) {
    case TControlKind::Gauge:
      EXPECT_EQ(className, PROGRESS_CLASSA);
      EXPECT_EQ(Send(control, PBM_GETRANGE, FALSE), 100);
      break;
    case TControlKind::Outline:
      EXPECT_EQ(className, WC_TREEVIEWA);
      break;
    case TControlKind::Label:
      EXPECT_EQ(className, "Static");
      break;
    case TControlKind::Edit:
      EXPECT_EQ(className, "Edit");
      EXPECT_EQ(style & ES_MULTILINE, 0u);
      break;
    case TControlKind::Memo:
      EXPECT_EQ(className, "Edit");
      EXPECT_NE(style & ES_MULTILINE, 0u);
      break;
    case TControlKind::Button:
      EXPECT_EQ(className, "Button");
      EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
      break;
    case TControlKind::CheckBox:
      EXPECT_EQ(className, "Button");
      EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_AUTOCHECKBOX));
      EXPECT_EQ(Send(control, BM_GETCHECK), BST_UNCHECKED);
      break;
    }
    // The tree, the panes and the command line take the keyboard focus.
    const bool tabStop =
        std::find(FormTabOrder.begin(), FormTabOrder.end(), layout.id) != FormTabOrder.end();
    EXPECT_EQ((style & WS_TABSTOP) != 0, tabStop);
    // The count labels show their first count already; the panes' text
    // is the server's; every other caption is the layout's.
    if (layout.id == idLenIn || layout.id == idLenOut) {
      EXPECT_EQ(Text(control).rfind("Len", 0), 0u) << Text(control);
    } else if (layout.kind != TControlKind::Memo && layout.kind != TControlKind::Outline) {
      EXPECT_EQ(Text(control), layout.caption);
    }
  }
}

TEST_F(WindowTest, FillsTheCommandTreeOnItsFirstActivation) {
  HWND tree = Control(idOutline1);
  ASSERT_TRUE(WaitFor([&] { return Send(tree, TVM_GETCOUNT) > 0; }));
  // The top level is the server's: "System", "Device", "Card" among it.
  int topLevel = 0;
  for (auto item = Send(tree, TVM_GETNEXTITEM, TVGN_ROOT); item != 0;
       item = Send(tree, TVM_GETNEXTITEM, TVGN_NEXT, item))
    ++topLevel;
  EXPECT_GE(topLevel, 3);
  EXPECT_GT(Send(tree, TVM_GETCOUNT), topLevel);            // the branches were walked too
  EXPECT_NE(Send(tree, TVM_GETIMAGELIST, TVSIL_NORMAL), 0); // the folder pictures
}

TEST_F(WindowTest, TabMovesTheFocusInTheLayoutsOrder) {
  const auto focused = [] { return Focused(); };
  // The window's first activation gave the tree the focus.
  ASSERT_TRUE(WaitFor([&] { return focused() == Control(idOutline1); }, 10));
  // Round the order and back to the start; memos take Tab as a move too.
  for (std::size_t step = 1; step <= FormTabOrder.size(); ++step) {
    const TControlId expected = FormTabOrder[step % FormTabOrder.size()];
    ::PostMessageA(focused(), WM_KEYDOWN, VK_TAB, 0);
    EXPECT_TRUE(WaitFor([&] { return focused() == Control(expected); }, 5))
        << "step " << step << ": expected control " << expected;
  }
}

TEST_F(WindowTest, AClickBesideTheItemsTextsTakesTheItemOfItsRow) {
  HWND tree = Control(idOutline1);
  HWND edit = Control(idEdit1);
  ASSERT_TRUE(WaitFor([&] { return Send(tree, TVM_GETCOUNT) > 0; }));
  struct Case {
    const char* name;
    POINT at;
    const char* path;
  };
  // Before any choice the first item is the tree's current one; a click
  // right of an item's text is a click on its row.
  const Case cases[] = {
      {"below the items, nothing chosen yet", {40, 10 * 16}, "System,"},
      {"right of the second item's text", {140, 16 + 8}, "Device,"},
      {"below the items again", {60, 12 * 16}, "Device,"},
  };
  SetText(edit, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClickAt(tree, c.at);
    EXPECT_TRUE(WaitFor([&] { return Text(edit) == c.path; }, 10)) << Text(edit);
    for (const auto& box : ErrorBoxes(Program->Id()))
      ADD_FAILURE() << "error box: " << box.second;
    CloseErrorBoxes();
  }
  EXPECT_EQ(Send(tree, TVM_GETNEXTITEM, TVGN_CARET), TreeItem(1));
}

TEST_F(WindowTest, SelectingATreeItemPutsItsPathOnTheCommandLine) {
  HWND tree = Control(idOutline1);
  ASSERT_TRUE(WaitFor([&] { return Send(tree, TVM_GETCOUNT) > 0; }));
  struct Case {
    WPARAM key;
    const char* path;
  };
  // Each move of the selection by the keyboard is a click on the item.
  for (const Case& c : {Case{VK_END, "Card,"}, Case{VK_HOME, "System,"}, Case{VK_DOWN, "Device,"},
                        Case{VK_UP, "System,"}}) {
    SCOPED_TRACE(c.path);
    Send(tree, WM_KEYDOWN, c.key);
    EXPECT_EQ(Text(Control(idEdit1)), c.path);
  }
  // A click of the mouse selects the item under it first: the third row.
  ClickAt(tree, {40, 2 * 16 + 8});
  EXPECT_TRUE(WaitFor([&] { return Text(Control(idEdit1)) == "Card,"; }, 10))
      << Text(Control(idEdit1));

  // A selection in the tree ends the repeat (a tick before it runs a
  // harmless command).
  SetText(Control(idEdit1), "System,Info,Version,");
  Send(Control(idCheckBox1), BM_CLICK);
  ASSERT_EQ(Send(Control(idCheckBox1), BM_GETCHECK), BST_CHECKED);
  Send(tree, WM_KEYDOWN, VK_UP);
  EXPECT_EQ(Send(Control(idCheckBox1), BM_GETCHECK), BST_UNCHECKED);
  EXPECT_EQ(Text(Control(idEdit1)), "Device,");
}

TEST_F(WindowTest, PlusMinusAndStarOpenAndCloseTheSelectedBranch) {
  HWND tree = Control(idOutline1);
  const LRESULT system = TreeItem(0);
  const LRESULT info = TreeItem(1, system); // holds ErrText and Version
  ASSERT_NE(info, 0);
  const auto open = [&](LRESULT item) {
    return (Send(tree, TVM_GETITEMSTATE, item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
  };
  // The user chooses System with the mouse: the tree has the focus.
  ClickAt(tree, {40, 8});
  ASSERT_TRUE(WaitFor([&] { return Text(Control(idEdit1)) == "System,"; }, 10));
  struct Case {
    char typed; // on the main keyboard, or
    WORD key;   // on the keypad
    bool openBefore;
    bool systemOpen;
    bool infoOpen;
  };
  const Case cases[] = {
      {'+', 0, false, true, false},         {'-', 0, true, false, false},
      {'*', 0, false, true, true},          {0, VK_ADD, false, true, false},
      {0, VK_SUBTRACT, true, false, false}, {0, VK_MULTIPLY, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed != 0 ? std::string(1, c.typed) : "keypad " + std::to_string(c.key));
    Send(tree, TVM_EXPAND, TVE_COLLAPSE, info);
    Send(tree, TVM_EXPAND, c.openBefore ? TVE_EXPAND : TVE_COLLAPSE, system);
    if (c.typed != 0)
      TypeCharacter(c.typed);
    else
      PressKey(c.key);
    EXPECT_TRUE(
        WaitFor([&] { return open(system) == c.systemOpen && open(info) == c.infoOpen; }, 5))
        << open(system) << open(info);
    // A key that opens or closes chooses nothing.
    EXPECT_EQ(Send(tree, TVM_GETNEXTITEM, TVGN_CARET), system);
    EXPECT_EQ(Text(Control(idEdit1)), "System,");
  }
  Send(tree, TVM_EXPAND, TVE_COLLAPSE, info);
  Send(tree, TVM_EXPAND, TVE_COLLAPSE, system);
}

TEST_F(WindowTest, ADoubleClickOnATreeItemExecutesItsPathAndOpensIt) {
  HWND tree = Control(idOutline1);
  struct Case {
    const char* name;
    int row;
    POINT at;
    const char* path;
  };
  // On the item's text, and right of it on its row.
  for (const Case& c : {Case{"on the text", 2, {40, 2 * 16 + 8}, "Card,"},
                        Case{"right of the text", 1, {140, 16 + 8}, "Device,"}}) {
    SCOPED_TRACE(c.name);
    const LRESULT item = TreeItem(c.row);
    ASSERT_NE(item, 0);
    const auto open = [&] {
      return (Send(tree, TVM_GETITEMSTATE, item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
    };
    ASSERT_FALSE(open());
    // The group alone is no command: the execution's error box shows that
    // it ran. (No click before may pair with the first click.)
    ::Sleep(::GetDoubleClickTime() + 200);
    ClickAt(tree, c.at, 2);
    ASSERT_TRUE(WaitFor([&] { return !ErrorBoxes(Program->Id()).empty(); }, 10));
    EXPECT_EQ(Text(Control(idEdit1)), c.path);
    ::PostMessageA(ErrorBoxes(Program->Id()).front().first, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return ErrorBoxes(Program->Id()).empty(); }, 10));
    // Then the branch opens.
    EXPECT_TRUE(WaitFor(open, 5));
  }
}

TEST_F(WindowTest, ExecutesACommandAndShowsTheReplyAndItsLength) {
  struct Case {
    const char* command;
    bool hexOut;
    const char* reply;
    const char* count;
  };
  const Case cases[] = {
      // A text reply: its line and the CR LF behind it.
      {"System,Info,Version,", false, "DULMO simulated card server 2.04\r\n", "Len: 34"},
      // The reply's bytes in hex lines of 8.
      {"Device,Info,Index,", true, "30 ", "Len: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    if ((Send(Control(idCheckHexOut), BM_GETCHECK) == BST_CHECKED) != c.hexOut)
      Send(Control(idCheckHexOut), BM_CLICK);
    Execute(c.command);
    EXPECT_EQ(Text(Control(idButExe)), "Execute");
    EXPECT_EQ(Text(Control(idMemoOut)), c.reply);
    EXPECT_EQ(Text(Control(idLenOut)), c.count);
  }
  Send(Control(idCheckHexOut), BM_CLICK); // back to text
  EXPECT_EQ(Text(Control(idMemoOut)), "0");
}

TEST_F(WindowTest, ThePendingCountShowsWhileACommandRuns) {
  HWND button = Control(idButExe);
  RECT area{};
  ::GetClientRect(button, &area);
  // Typed on the command line, then a quick click of Execute (down for
  // 20 ms): the focus moves to the button and the command starts moments
  // after the window last waited for input.
  ClickAt(Control(idEdit1), {20, 12});
  ASSERT_TRUE(WaitFor([] { return Focused() == Control(idEdit1); }, 10));
  SetText(Control(idEdit1), "System,Sleep,2500");
  ClickAt(button, {40, 12}, 1, 20);
  ::Sleep(1000);
  const TPixels during = Capture(button, area);
  ASSERT_TRUE(WaitFor([&] { return Text(button) == "Execute"; }, 10));
  // The caption "Pending: 1" as the idle window paints it.
  ::Sleep(300);
  const TPixels idle = Capture(button, area);
  SetText(button, "Pending: 1");
  EXPECT_TRUE(WaitFor([&] { return Capture(button, area) != idle; }, 5));
  const TPixels pending = Capture(button, area);
  SetText(button, "Execute");
  EXPECT_TRUE(during == pending) << "the button did not show \"Pending: 1\" during the command";
}

TEST_F(WindowTest, SendsTheInputPanesBytesAsTheRequest) {
  HWND in = Control(idMemoIn);
  SetText(in, "Hello, card reader!");
  EXPECT_EQ(Text(Control(idLenIn)), "Len: 19");
  Execute("Card,Echo,");
  EXPECT_EQ(Text(Control(idMemoOut)), "Hello, card reader!");
  EXPECT_EQ(Text(Control(idLenOut)), "Len: 19");
  // In hex the pane shows and sends the same bytes.
  Send(Control(idCheckHexIn), BM_CLICK);
  EXPECT_EQ(Text(in), "48 65 6C 6C 6F 2C 20 63 \r\n61 72 64 20 72 65 61 64 \r\n65 72 21 ");
  EXPECT_EQ(Text(Control(idLenIn)), "Len: 19");
  Execute("Card,Echo,");
  EXPECT_EQ(Text(Control(idMemoOut)), "Hello, card reader!");
}

// The input pane wraps between words; a word wider than the pane, which the
// control shows broken across lines, is one line when read, up to its
// 255th character, as the Qt pane reads it. Whatever the pane's width in
// characters, one of the first two words has a break inside a byte.
TEST_F(WindowTest, AHexWordWiderThanTheInputPaneIsReadAsOneLine) {
  const std::string digits = "0123456789ABCDEF";
  std::string run; // 96 digits: 01 23 45 ... EF, six times
  for (int i = 0; i < 96; ++i)
    run += digits[i % 16];
  const auto bytes = [&](const std::string& first, int pairs, const std::string& last) {
    std::string hex = first;
    for (int i = 0; i < pairs; ++i)
      hex += std::string{digits[(2 * i) % 16], digits[(2 * i + 1) % 16]};
    return hex + last;
  };
  std::string spaced; // 100 bytes with a blank after each
  for (int i = 0; i < 100; ++i)
    spaced += "11 ";
  struct Case {
    std::string typed;
    std::string sent; // two hex digits a byte
  };
  const Case cases[] = {
      {"1:" + run, bytes("01", 48, "")},
      {"12:" + run, bytes("12", 48, "")},
      // 288 digits: the first 255, the last of them a byte of its own.
      {run + run + run, bytes("", 127, "0E")},
      // Broken between words, each line is read.
      {spaced, std::string(200, '1')},
  };
  HWND in = Control(idMemoIn);
  if (Send(Control(idCheckHexIn), BM_GETCHECK) != BST_CHECKED)
    Send(Control(idCheckHexIn), BM_CLICK);
  if (Send(Control(idCheckHexOut), BM_GETCHECK) != BST_CHECKED)
    Send(Control(idCheckHexOut), BM_CLICK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SetText(in, c.typed);
    ASSERT_GT(Send(in, EM_GETLINECOUNT), 2) << "the pane shows it on one line";
    const std::size_t count = c.sent.size() / 2;
    EXPECT_EQ(Text(Control(idLenIn)), "Len: " + std::to_string(count));
    Execute("Card,Echo,");
    std::string shown; // as the reply pane shows bytes: 8 a line
    for (std::size_t i = 0; i < count; ++i)
      shown += (i > 0 && i % 8 == 0 ? "\r\n" : "") + c.sent.substr(2 * i, 2) + " ";
    EXPECT_EQ(Text(Control(idMemoOut)), shown);
  }
  Send(Control(idCheckHexOut), BM_CLICK); // back to text
  Send(Control(idCheckHexIn), BM_CLICK);
  SetText(in, "");
}

TEST_F(WindowTest, AFailedCommandShowsOneErrorBoxAndTheWindowGoesOn) {
  struct Case {
    const char* name;
    bool repeat; // by "Rpt. Exec.", whose ticks go on while the box is open
  };
  for (const Case& c : {Case{"by the button", false}, Case{"by the repeat", true}}) {
    SCOPED_TRACE(c.name);
    SetText(Control(idEdit1), "Nonsense,");
    // The box keeps the program busy until it closes: the click is posted.
    ::PostMessageA(Control(c.repeat ? idCheckBox1 : idButExe), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !ErrorBoxes(Program->Id()).empty(); }, 10));
    ::Sleep(1500); // three ticks of the timer
    const auto open = ErrorBoxes(Program->Id());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(open.front().second.find("Nonsense"), std::string::npos) << open.front().second;
    ::PostMessageA(open.front().first, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return ErrorBoxes(Program->Id()).empty(); }, 10));
    // The failed run ended the repeat: no box follows.
    EXPECT_EQ(Send(Control(idCheckBox1), BM_GETCHECK), BST_UNCHECKED);
    ::Sleep(1000);
    EXPECT_TRUE(ErrorBoxes(Program->Id()).empty());
    EXPECT_EQ(Text(Control(idButExe)), "Execute");
  }
}

TEST_F(WindowTest, ShowsTheServersNotificationsInTheLog) {
  // The server posts a card detection for device 1 from its own thread.
  Execute("System,Notify,120,1");
  HWND log = Control(idMemoMsg);
  EXPECT_TRUE(WaitFor([&] { return Text(log).find("1 CardDetect") != std::string::npos; }, 10))
      << Text(log);
  // A burst from the server's thread: every line arrives, one per line.
  const auto lines = [&] {
    const std::string text = Text(log);
    std::size_t count = 0;
    for (std::size_t at = text.find("1 CardDetect"); at != std::string::npos;
         at = text.find("1 CardDetect", at + 1))
      ++count;
    return count;
  };
  Execute("System,Notify,120,1,500");
  EXPECT_TRUE(WaitFor([&] { return lines() == 501; }, 20)) << lines();
  const std::string text = Text(log);
  EXPECT_EQ(text.find("\r\n\r\n"), std::string::npos); // no empty line between
  // Progress notifications move the gauge instead.
  Send(Control(idGauge1), PBM_SETPOS, 0);
  Execute("Card,Echo,");
  EXPECT_TRUE(WaitFor([&] { return Send(Control(idGauge1), PBM_GETPOS) == 100; }, 10));
  EXPECT_EQ(Text(log).find("Progress"), std::string::npos);
}

TEST_F(WindowTest, TheGaugeIsBlueOnSilver) {
  HWND gauge = Control(idGauge1);
  RECT area{};
  ::GetClientRect(gauge, &area);
  Send(gauge, PBM_SETPOS, 50);
  // Left and right of the percentage in the middle: filled, and not.
  const int y = area.bottom / 2;
  const auto colours = [&] {
    const TPixels shown = Capture(gauge, area);
    return std::pair{shown.At(4, y), shown.At(area.right - 5, y)};
  };
  const std::pair expected{RGB(0, 0, 255), RGB(192, 192, 192)};
  EXPECT_TRUE(WaitFor([&] { return colours() == expected; }, 5))
      << std::hex << colours().first << " on " << colours().second;
}

TEST_F(WindowTest, OpensTheConfigMenuAtTheButton) {
  HWND button = Control(idBitBtn1);
  POINT expected{20, 20};
  ::ClientToScreen(button, &expected);
  // The menu keeps the program busy until it closes: the click is posted.
  ::PostMessageA(button, BM_CLICK, 0, 0);
  HWND menu = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (menu = OpenMenu(Program->Id())) != nullptr; }, 10));
  RECT place{};
  ::GetWindowRect(menu, &place);
  EXPECT_EQ(place.left, expected.x);
  EXPECT_EQ(place.top, expected.y);
  EXPECT_GT(place.bottom - place.top, 16); // it holds entries

  if (const char* file = std::getenv("DULMO_SCREENSHOT"); file != nullptr && *file != '\0') {
    ::PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    WaitFor([&] { return OpenMenu(Program->Id()) == nullptr; }, 5);
    ::Sleep(500);
    SaveScreenshot(Form, file);
  }
  ::PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(WaitFor([&] { return OpenMenu(Program->Id()) == nullptr; }, 10));
  // The window answers again.
  EXPECT_EQ(Text(Control(idButExe)), "Execute");
}

TEST_F(WindowTest, AnEntryChosenInTheConfigMenuRunsItsChoice) {
  ::PostMessageA(Control(idBitBtn1), BM_CLICK, 0, 0);
  HWND menu = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (menu = OpenMenu(Program->Id())) != nullptr; }, 10));
  // The first entry, "COM1": the server searches that port and reports it.
  ::PostMessageA(menu, WM_KEYDOWN, VK_DOWN, 0);
  ::PostMessageA(menu, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_TRUE(WaitFor([&] { return OpenMenu(Program->Id()) == nullptr; }, 10));
  HWND log = Control(idMemoMsg);
  EXPECT_TRUE(
      WaitFor([&] { return Text(log).find("Device Search COM1 100") != std::string::npos; }, 20))
      << Text(log);
}

TEST_F(WindowTest, ClosingTheWindowEndsTheProgramWithExitCode0) {
  ::PostMessageA(Form, WM_CLOSE, 0, 0);
  EXPECT_EQ(Program->ExitCode(), 0);
}

TEST(WindowStartTest, WithoutALibraryStartUpEndsWithTheErrorBoxAndExitCode1) {
  char temp[MAX_PATH] = {};
  ASSERT_NE(::GetTempPathA(sizeof temp, temp), 0u);
  const std::string empty =
      std::string(temp) + "dulmo-window-test-" + std::to_string(::GetCurrentProcessId());
  ::CreateDirectoryA(empty.c_str(), nullptr);
  {
    TProgram program(empty);
    ASSERT_TRUE(program.Started());
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = FindOf(program.Id(), "#32770", Title)) != nullptr; }));
    // No main window came up.
    EXPECT_EQ(FindOf(program.Id(), FormClassName, nullptr), nullptr);
    std::string message;
    for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT))
      if (ClassOf(child) == "Static")
        message += Text(child);
    EXPECT_NE(message.find("DULMO32.DLL"), std::string::npos) << message;
    ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program.ExitCode(), 1);
  }
  ::RemoveDirectoryA(empty.c_str());
}
