#include "platform/WinApi.h"

namespace {
std::function<void(CursorShape)>& TheCursorHook() {
  static std::function<void(CursorShape)> hook;
  return hook;
}
} // namespace

HCURSOR LoadCursorA(void* /*instance*/, intptr_t cursorName) {
  return cursorName;
}

HCURSOR SetCursor(HCURSOR cursor) {
  ApplyCursorShape(cursor == IDC_WAIT ? CursorShape::Wait : CursorShape::Default);
  return 0;
}

void SetCursorHook(std::function<void(CursorShape)> hook) {
  TheCursorHook() = std::move(hook);
}

std::function<void(CursorShape)> CursorHook() {
  return TheCursorHook();
}

void ApplyCursorShape(CursorShape shape) {
  if (TheCursorHook())
    TheCursorHook()(shape);
}
