#include "platform/WinApi.h"

namespace {
std::function<void(CursorShape)>& CursorHook() {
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
  CursorHook() = std::move(hook);
}

void ApplyCursorShape(CursorShape shape) {
  if (CursorHook())
    CursorHook()(shape);
}
