/*
 * Hooks copy error messages and cursor shapes into the fixture's vectors, and Post pumps the queue
 * before returning. TearDown destroys Card first, while the hooks and the members they fill still
 * exist.
 */
#include "tests/component/SmartCardFixture.h"

#include "platform/Forms.h"

void SmartCardTest::SetUp() {
  Application->SetErrorBoxHook([this](const std::string& message) { ErrorBox.push_back(message); });
  SetCursorHook([this](CursorShape shape) { Cursor.push_back(shape); });
}

void SmartCardTest::TearDown() {
  Card.reset();
  CommandHook = nullptr;
}

void SmartCardTest::Activate() {
  CurrentDirectory inRecording(fakes::Dir("recording"));
  Card->SetActive(true);
  ASSERT_TRUE(Card->Active());
}

void SmartCardTest::Post(UINT msg, WPARAM wParam, LPARAM lParam) {
  ASSERT_NE(PostMessageA(Card->NotifyWnd(), msg, wParam, lParam), 0);
  Application->ProcessMessages();
}
