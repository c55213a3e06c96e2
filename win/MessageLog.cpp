// <windows.h> first; this file names nothing of the component.
#include <windows.h>

#include "win/MessageLog.h"

#include "platform/Finally.h"

#include <utility>

namespace {

// Whether the view shows the last line: then it follows new lines.
bool ShowsEnd(HWND edit) {
  // An edit control without scroll data or page size counts as showing its end, so the log
  // follows.
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  if (!::GetScrollInfo(edit, SB_VERT, &info) || info.nPage == 0)
    return true;
  // With nMax 99 and nPage 10, position 90 gives 100 and shows the end; position 89 gives 99 and
  // does not.
  return info.nPos + static_cast<int>(info.nPage) > info.nMax;
}

} // namespace

TWinLog::TWinLog(TWinHandle edit, std::function<void(std::function<void()>)> later)
    : FEdit(edit), FLater(std::move(later)) {}

void TWinLog::Append(const std::string& line) {
  // The flag, not the text, tells whether a line waits: an empty line is a line too, and two of
  // them leave one CR LF.
  if (FHasPending)
    FPending += "\r\n";
  FPending += line;
  FHasPending = true;
  // Only the first line of a burst asks for a call; the call captures this, so the log must still
  // exist when it runs.
  if (!FFlushQueued) {
    FFlushQueued = true;
    FLater([this] { Flush(); });
  }
}

void TWinLog::Flush() {
  FFlushQueued = false;
  if (!FHasPending)
    return;
  std::string lines = std::exchange(FPending, std::string());
  FHasPending = false;
  // The end test, selection and first line are read before the insertion moves them.
  const bool follow = ShowsEnd(FEdit);
  DWORD selStart = 0;
  DWORD selEnd = 0;
  ::SendMessageA(FEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart),
                 reinterpret_cast<LPARAM>(&selEnd));
  const auto firstVisible = ::SendMessageA(FEdit, EM_GETFIRSTVISIBLELINE, 0, 0);
  const int length = ::GetWindowTextLengthA(FEdit);
  if (length > 0)
    lines.insert(0, "\r\n");
  FFlushing = true;
  Finally done([this] { FFlushing = false; });
  ::SendMessageA(FEdit, EM_SETSEL, static_cast<WPARAM>(length), length);
  ::SendMessageA(FEdit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(lines.c_str()));
  if (follow) {
    ::SendMessageA(FEdit, EM_SCROLLCARET, 0, 0);
    return;
  }
  // The user reads further up: the selection and the view stay.
  ::SendMessageA(FEdit, EM_SETSEL, selStart, static_cast<LPARAM>(selEnd));
  const auto nowVisible = ::SendMessageA(FEdit, EM_GETFIRSTVISIBLELINE, 0, 0);
  ::SendMessageA(FEdit, EM_LINESCROLL, 0, firstVisible - nowVisible);
}
