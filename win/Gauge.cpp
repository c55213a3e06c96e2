// <windows.h> first; this file names nothing of the component.
#include <windows.h>

#include <commctrl.h>

#include "win/Gauge.h"

#include <algorithm>
#include <string>
#include <tuple>

namespace {

constexpr int Minimum = 0;
constexpr int Maximum = 100;
constexpr COLORREF ForeColor = RGB(0, 0, 255);      // blue
constexpr COLORREF BackColor = RGB(192, 192, 192);  // silver
constexpr COLORREF FrameColor = RGB(128, 128, 128); // gray
constexpr UINT_PTR PaintSubclass = 1;

void Fill(HDC dc, const RECT& part, COLORREF colour) {
  HBRUSH brush = ::CreateSolidBrush(colour);
  ::FillRect(dc, &part, brush);
  ::DeleteObject(brush);
}

// The gauge as it is drawn here, not as the system would draw a progress
// bar (a theme has colours of its own): a gray frame, the bar in the fore
// colour on the back colour, and the percentage over it, in the back
// colour where the bar is filled and in the fore colour where it is not.
void Paint(HWND bar, HDC target, HFONT font) {
  RECT client{};
  ::GetClientRect(bar, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  if (width <= 0 || height <= 0)
    return;
  HDC dc = ::CreateCompatibleDC(target);
  HBITMAP bitmap = ::CreateCompatibleBitmap(target, width, height);
  HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
  Fill(dc, client, FrameColor);
  RECT inside = client;
  ::InflateRect(&inside, -1, -1);
  const auto value = static_cast<int>(::SendMessageA(bar, PBM_GETPOS, 0, 0));
  RECT filled = inside;
  filled.right =
      inside.left + (inside.right - inside.left) * (value - Minimum) / (Maximum - Minimum);
  RECT empty = inside;
  empty.left = filled.right;
  const std::string text = std::to_string(value) + "%";
  HGDIOBJ oldFont = ::SelectObject(dc, font);
  ::SetBkMode(dc, TRANSPARENT);
  for (const auto& [part, colour, textColour] :
       {std::tuple{filled, ForeColor, BackColor}, std::tuple{empty, BackColor, ForeColor}}) {
    if (part.right <= part.left)
      continue;
    Fill(dc, part, colour);
    const int saved = ::SaveDC(dc);
    ::IntersectClipRect(dc, part.left, part.top, part.right, part.bottom);
    ::SetTextColor(dc, textColour);
    RECT box = client;
    ::DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &box,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::RestoreDC(dc, saved);
  }
  ::SelectObject(dc, oldFont);
  ::BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  ::SelectObject(dc, oldBitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
}

LRESULT CALLBACK GaugeProc(HWND bar, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                           DWORD_PTR font) {
  switch (msg) {
  case WM_PAINT: {
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(bar, &paint);
    Paint(bar, dc, reinterpret_cast<HFONT>(font));
    ::EndPaint(bar, &paint);
    return 0;
  }
  case WM_ERASEBKGND:
    return 1; // the paint covers the whole bar
  // A window destroyed before its TWinGauge takes the subclass off here; the message still goes on
  // to the control.
  case WM_NCDESTROY:
    ::RemoveWindowSubclass(bar, GaugeProc, PaintSubclass);
    break;
  default:
    break;
  }
  return ::DefSubclassProc(bar, msg, wParam, lParam);
}

} // namespace

TWinGauge::TWinGauge(TWinHandle bar, HFONT__* font) : FBar(bar) {
  ::SendMessageA(FBar, PBM_SETRANGE32, Minimum, Maximum);
  ::SendMessageA(FBar, PBM_SETPOS, Minimum, 0);
  ::SetWindowSubclass(FBar, GaugeProc, PaintSubclass, reinterpret_cast<DWORD_PTR>(font));
}

TWinGauge::~TWinGauge() {
  if (::IsWindow(FBar))
    ::RemoveWindowSubclass(FBar, GaugeProc, PaintSubclass);
}

void TWinGauge::SetProgress(int32_t value) {
  ::SendMessageA(FBar, PBM_SETPOS,
                 static_cast<WPARAM>(std::clamp<int32_t>(value, Minimum, Maximum)), 0);
}

int32_t TWinGauge::Progress() const {
  return static_cast<int32_t>(::SendMessageA(FBar, PBM_GETPOS, 0, 0));
}
