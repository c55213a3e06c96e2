// What a test changes of the platform ends with its PlatformScope: the
// hooks set before are back, and the messages the test left are delivered
// while its own hooks are still in place.
#include "tests/support/PlatformScope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sets each hook to one that logs its name with the given tag.
void LogHooks(std::vector<std::string>& log, const std::string& tag) {
  Application->SetErrorBoxHook(
      [&log, tag](const std::string& m) { log.push_back(tag + " box " + m); });
  SetCursorHook([&log, tag](CursorShape) { log.push_back(tag + " cursor"); });
  TPopupMenu::SetPopupHook([&log, tag](TPopupMenu*, int, int) { log.push_back(tag + " popup"); });
  SetMessageWakeup([&log, tag] { log.push_back(tag + " wakeup"); });
}

// Runs each hook once.
void RunHooks(HWND wnd, UINT msg) {
  Application->ShowException("shown");
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  TPopupMenu menu(nullptr);
  menu.Popup(0, 0);
  PostMessageA(wnd, msg, 0, 0);
}

TEST(PlatformScope, PutsBackTheHooksAfterDeliveringWhatIsLeft) {
  std::vector<std::string> log;
  PlatformScope outer; // what this test sets ends here
  const HWND wnd = AllocateHWnd(
      [](TMessage& m) { Application->ShowException("message " + std::to_string(m.Msg)); });
  LogHooks(log, "outer");
  PostMessageA(wnd, 1, 0, 0);
  {
    PlatformScope inner; // delivers message 1 to the outer hooks
    LogHooks(log, "inner");
    RunHooks(wnd, 2);
  } // delivers message 2 to the inner hooks, then puts the outer ones back
  EXPECT_EQ(WaitingMessageCount(), 0u);
  RunHooks(wnd, 3);
  DeallocateHWnd(wnd); // message 3 goes with its window
  EXPECT_EQ(log, (std::vector<std::string>{"outer wakeup", "outer box message 1", "inner box shown",
                                           "inner cursor", "inner popup", "inner wakeup",
                                           "inner box message 2", "outer box shown", "outer cursor",
                                           "outer popup", "outer wakeup"}));
}

} // namespace
