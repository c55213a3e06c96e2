// What a test changes of the platform ends with its PlatformScope: the
// hooks set before are back, and the messages the test left are delivered
// while its own hooks are still in place.
#include "tests/support/PlatformScope.h"
#include "tests/support/MessagesWaiting.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include <string>
#include <vector>

namespace {

// Sets each hook to one that logs its name with the given tag.
void LogHooks(std::vector<std::string>& log, const std::string& tag) {
  Application->SetErrorBoxHook(
      [&log, tag](const std::string& m) { log.push_back(tag + " box " + m); });
  SetCursorHook([&log, tag](CursorShape) { log.push_back(tag + " cursor"); });
  TPopupMenu::SetPopupHook([&log, tag](TPopupMenu*, int, int) { log.push_back(tag + " popup"); });
#ifndef _WIN32
  SetMessageWakeup([&log, tag] { log.push_back(tag + " wakeup"); });
#endif
}

// The log line of a wake-up, which only the stand-in queue has.
std::vector<std::string> Wakeup([[maybe_unused]] const std::string& tag) {
#ifdef _WIN32
  return {};
#else
  return {tag + " wakeup"};
#endif
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Runs each hook once; the message posted is WM_USER + number.
void RunHooks(HWND wnd, UINT number) {
  Application->ShowException("shown");
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  TPopupMenu menu(nullptr);
  menu.Popup(0, 0);
  PostMessageA(wnd, WM_USER + number, 0, 0);
}

TEST(PlatformScope, PutsBackTheHooksAfterDeliveringWhatIsLeft) {
  std::vector<std::string> log;
  PlatformScope outer; // what this test sets ends here
  const HWND wnd = AllocateHWnd([](TMessage& m) {
    Application->ShowException("message " + std::to_string(m.Msg - WM_USER));
  });
  LogHooks(log, "outer");
  PostMessageA(wnd, WM_USER + 1, 0, 0);
  {
    PlatformScope inner; // delivers message 1 to the outer hooks
    LogHooks(log, "inner");
    RunHooks(wnd, 2);
  } // delivers message 2 to the inner hooks, then puts the outer ones back
  EXPECT_TRUE(MessagesWaiting(0));
  RunHooks(wnd, 3);
  DeallocateHWnd(wnd); // message 3 goes with its window
  EXPECT_EQ(log, Joined({Wakeup("outer"),
                         {"outer box message 1", "inner box shown", "inner cursor", "inner popup"},
                         Wakeup("inner"),
                         {"inner box message 2", "outer box shown", "outer cursor", "outer popup"},
                         Wakeup("outer")}));
}

} // namespace
