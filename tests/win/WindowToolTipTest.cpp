// Dulmot32.exe's reply pane and its tooltip, as the user's mouse finds it:
// while the mouse rests over the pane, the tip says what the status word
// that ends the reply to an APDU command means; it goes when the mouse
// leaves, and a reply without a status word has none.
#include <windows.h>

#include <commctrl.h>

#include "tests/win/RemoteWindow.h"
#include "win/Layout.h"

#include <gtest/gtest.h>

TEST(WindowToolTipTest, TheReplyPanesTooltipExplainsTheStatusWord) {
  TProgram program(DULMO_SIMSERVER_DIR);
  ASSERT_TRUE(program.Started());
  HWND form = nullptr;
  ASSERT_TRUE(
      WaitFor([&] { return (form = FindOf(program.Id(), FormClassName, Title)) != nullptr; }));
  const auto control = [&](TControlId id) { return ::GetDlgItem(form, id); };
  const auto execute = [&](const char* command) {
    SetText(control(idEdit1), command);
    Send(control(idButExe), BM_CLICK);
  };
  const auto tip = [&] { return VisibleOf(program.Id(), TOOLTIPS_CLASSA); };
  HWND out = control(idMemoOut);

  Send(control(idCheckHexIn), BM_CLICK);
  SetText(control(idMemoIn), "00 12 00 00");
  execute("Card,Apdu,");
  ASSERT_EQ(Text(out), "m"); // 6D 00, its text view ending at the zero byte
  ClickAt(control(idEdit1), {20, 12}, 0);
  ClickAt(out, {60, 60}, 0);
  HWND shown = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (shown = tip()) != nullptr; }, 10));
  EXPECT_EQ(Text(shown), "SW 6D 00: instruction code not supported or invalid");
  // The mouse leaves: the tip goes.
  ClickAt(control(idEdit1), {20, 12}, 0);
  EXPECT_TRUE(WaitFor([&] { return tip() == nullptr; }, 10));

  execute("Card,Echo,");
  ASSERT_EQ(Text(out), "");
  ClickAt(out, {60, 60}, 0);
  ::Sleep(2000); // the tip would show within a second
  shown = tip();
  EXPECT_EQ(shown, nullptr) << Text(shown);

  ::PostMessageA(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.ExitCode(), 0);
}
