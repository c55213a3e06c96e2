// <windows.h> first; this file names nothing of the component.
#include <windows.h>

#include <commctrl.h>

#include "win/ToolTip.h"

#include <array>

namespace {

// The tool's description as every version of the common controls takes it
// (the classic look has no manifest, so the older ones serve).
TTTOOLINFOA ToolInfo(HWND owner, HWND tool, char* text) {
  TTTOOLINFOA info{};
  info.cbSize = TTTOOLINFOA_V2_SIZE;
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = owner;
  info.uId = reinterpret_cast<UINT_PTR>(tool);
  info.lpszText = text;
  return info;
}

// The widest a tip grows before it wraps its text, in pixels.
constexpr int TipWidth = 480;

} // namespace

TWinToolTip::TWinToolTip(TWinHandle owner, TWinHandle tool)
    : FOwner(owner), FTool(tool),
      FTip(::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                             WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                             ::GetModuleHandleA(nullptr), nullptr)) {
  if (FTip == nullptr)
    return; // no tips, and the window still works
  char none[] = "";
  TTTOOLINFOA info = ToolInfo(FOwner, FTool, none);
  ::SendMessageA(FTip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info));
  ::SendMessageA(FTip, TTM_SETMAXTIPWIDTH, 0, TipWidth);
}

TWinToolTip::~TWinToolTip() {
  if (FTip != nullptr && ::IsWindow(FTip))
    ::DestroyWindow(FTip);
}

void TWinToolTip::SetText(const std::string& text) {
  if (FTip == nullptr)
    return;
  std::string copy = text;
  TTTOOLINFOA info = ToolInfo(FOwner, FTool, copy.data());
  ::SendMessageA(FTip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&info));
  if (text.empty())
    ::SendMessageA(FTip, TTM_POP, 0, 0); // a tip that shows goes
}

std::string TWinToolTip::Text() const {
  if (FTip == nullptr)
    return {};
  // Room for any tip of ours: an older control copies the whole text,
  // whatever size it is told.
  std::array<char, 1024> buffer{};
  TTTOOLINFOA info = ToolInfo(FOwner, FTool, buffer.data());
  ::SendMessageA(FTip, TTM_GETTEXTA, buffer.size(), reinterpret_cast<LPARAM>(&info));
  return std::string(buffer.data());
}
