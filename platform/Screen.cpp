// The cursor and the error box without a screen of Windows: a cursor is
// only its shape, told to the cursor hook, and the box is a line on
// standard error.
#include "platform/WinApi.h"

#include <cstdio>

namespace winapi {

HCURSOR LoadCursorA(void* /*instance*/, intptr_t cursorName) {
  return cursorName;
}

HCURSOR SetCursor(HCURSOR cursor) {
  ApplyCursorShape(cursor == IDC_WAIT ? CursorShape::Wait : CursorShape::Default);
  return 0;
}

int MessageBoxA(HWND /*wnd*/, const char* text, const char* caption, UINT /*type*/) {
  std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
  return 1;
}

} // namespace winapi
