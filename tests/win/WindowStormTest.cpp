// Dulmot32.exe under a storm of notifications that the simulated server's
// thread posts for longer than the test lasts: the window still paints,
// takes the user's clicks and closes. How long each took is printed, not
// checked.
#include <windows.h>

#include <commctrl.h>

#include "tests/win/RemoteWindow.h"
#include "win/Layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

TEST(WindowStormTest, TheWindowPaintsTakesInputAndClosesDuringAStorm) {
  TProgram program(DULMO_SIMSERVER_DIR);
  ASSERT_TRUE(program.Started());
  HWND form = nullptr;
  ASSERT_TRUE(
      WaitFor([&] { return (form = FindOf(program.Id(), FormClassName, Title)) != nullptr; }));
  HWND tree = ::GetDlgItem(form, idOutline1);
  HWND edit = ::GetDlgItem(form, idEdit1);
  ASSERT_TRUE(WaitFor([&] { return Send(tree, TVM_GETCOUNT) > 0; }));

  // A million notifications of 50 % progress from the server's thread:
  // minutes of them.
  SetText(edit, "System,Notify,200,3276800,1000000");
  Send(::GetDlgItem(form, idButExe), BM_CLICK);

  // A new text on the command line is painted.
  RECT line{};
  ::GetClientRect(edit, &line);
  const TPixels before = Capture(edit, line);
  auto start = Clock::now();
  SetText(edit, "Device,");
  EXPECT_TRUE(WaitFor([&] { return Capture(edit, line) != before; }));
  std::printf("the command line was painted after %.2f s\n", SecondsSince(start));
  // The user's click on the third row reaches the tree.
  start = Clock::now();
  ClickAt(tree, {40, 2 * 16 + 8});
  EXPECT_TRUE(WaitFor([&] { return Text(edit) == "Card,"; })) << Text(edit);
  std::printf("a click took %.2f s\n", SecondsSince(start));
  // And the window closes.
  start = Clock::now();
  ::PostMessageA(form, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.ExitCode(), 0);
  std::printf("closed %.2f s after WM_CLOSE\n", SecondsSince(start));
}
