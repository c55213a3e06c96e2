// A TSmartCard bound to the recording card-server library, with the hooks
// through which the tests watch the cursor, the error box and the library.
#pragma once

#include "component/DulmoC32.h"
#include "tests/support/Directories.h"
#include "tests/support/PlatformScope.h"
#include "tests/support/RecordingLibrary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class SmartCardTest : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Activates the component with the recording library as DULMO32.DLL.
  void Activate();
  void Post(UINT msg, WPARAM wParam, LPARAM lParam);
  void Notify(int32_t code, intptr_t lParam = 0) {
    Post(WM_CARDNOTIFY, static_cast<WPARAM>(code), lParam);
  }
  std::string WndNumber() const { return std::to_string(HandleToInt(Card->NotifyWnd())); }

  RecordingLibrary Fake;
  std::vector<std::string> ErrorBox;
  std::vector<CursorShape> Cursor;
  std::unique_ptr<TPopupMenu> Popup = std::make_unique<TPopupMenu>(nullptr);
  std::unique_ptr<TMenuItem> MenuItem = std::make_unique<TMenuItem>(nullptr);
  std::unique_ptr<TSmartCard> Card = std::make_unique<TSmartCard>(nullptr);
  PlatformScope Platform; // last: gone before what its hooks reach
};

// Runs code that must raise an Exception and returns its message.
template <class F> std::string MessageOf(F code) {
  try {
    code();
  } catch (const Exception& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no exception";
  return "<no exception>";
}
