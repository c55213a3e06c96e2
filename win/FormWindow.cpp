// <windows.h> first; this file names nothing of the component.
#include <windows.h>

#include <commctrl.h>

#include "win/FormWindow.h"

#include "platform/Forms.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

// Builds the main window and its controls from the layout table, turns window messages into calls
// on a TFormEvents, and offers text, check boxes, timer and focus by control id. FormProc and
// ControlProc find the TImpl behind a window and pass the message to its Handle or Control, which
// share the control map, the remembered focus and the queue of deferred calls. Exceptions from
// event handlers are caught in Report before they reach the system. Windows must go before the
// TImpl, because both procedures use a raw pointer to it.
constexpr UINT_PTR Timer1Id = 1;
// Posted to the window for each call of Later.
constexpr UINT WM_LATER = WM_APP + 1;
// The subclass of every control, for the keyboard.
constexpr UINT_PTR KeyboardSubclass = 1;

// Linear search of the layout table; an id that is not in it throws instead of yielding a default.
// FitLabel asks only after it has found the control, and controls are created from the same table.
const TControlLayout& LayoutOf(TControlId id) {
  for (const TControlLayout& control : FormControls)
    if (control.id == id)
      return control;
  throw std::out_of_range("no control " + std::to_string(id));
}

bool IsMemo(int id) {
  return id == idMemoIn || id == idMemoOut || id == idMemoMsg;
}
bool IsButton(int id) {
  return id == idButExe || id == idBitBtn1;
}
bool IsCheckBox(int id) {
  return id == idCheckBox1 || id == idCheckHexIn || id == idCheckHexOut;
}

// An exception must not cross the system's frames: what a handler lets out
// goes to the application's error box here.
template <class F> void Report(F&& call) {
  try {
    call();
  } catch (...) {
    Application->HandleException(nullptr);
  }
}

// Lets a unique_ptr own a GDI font. A window given a font by WM_SETFONT does not own it, so the
// handle must outlive the windows that draw with it.
struct FontDeleter {
  void operator()(HFONT font) const {
    if (font != nullptr)
      ::DeleteObject(font);
  }
};
using FontHandle = std::unique_ptr<HFONT__, FontDeleter>;

// The fonts of the layout: the window's "MS Sans Serif", bold, and the
// panes' "Courier New", each 13 pixels high. Where a face is not installed
// the font mapper takes the nearest of the same pitch and family.
FontHandle MakeFont(TFontKind kind) {
  const bool pane = kind == TFontKind::Pane;
  return FontHandle(::CreateFontA(-13, 0, 0, 0, pane ? FW_NORMAL : FW_BOLD, FALSE, FALSE, FALSE,
                                  DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                  DEFAULT_QUALITY,
                                  pane ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS,
                                  pane ? "Courier New" : "MS Sans Serif"));
}

// Window class and styles of each kind of control.
struct ControlClass {
  const char* className;
  DWORD style;
  DWORD exStyle;
};

ControlClass ClassOf(const TControlLayout& control) {
  constexpr DWORD child = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  switch (control.kind) {
  case TControlKind::Gauge:
    return {PROGRESS_CLASSA, child | PBS_SMOOTH, 0};
  case TControlKind::Label:
    return {"STATIC", child | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0};
  case TControlKind::Outline:
    return {WC_TREEVIEWA,
            child | WS_TABSTOP | TVS_SHOWSELALWAYS | TVS_FULLROWSELECT | TVS_DISABLEDRAGDROP,
            WS_EX_CLIENTEDGE};
  case TControlKind::Edit:
    return {"EDIT", child | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
  case TControlKind::Button:
    return {"BUTTON", child | WS_TABSTOP | BS_PUSHBUTTON, 0};
  case TControlKind::Memo: {
    // A memo that does not wrap scrolls sideways instead.
    const DWORD scroll = control.wordWrap ? WS_VSCROLL : WS_VSCROLL | WS_HSCROLL | ES_AUTOHSCROLL;
    return {"EDIT", child | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | scroll,
            WS_EX_CLIENTEDGE};
  }
  case TControlKind::CheckBox:
    return {"BUTTON", child | WS_TABSTOP | BS_AUTOCHECKBOX, 0};
  }
  throw std::logic_error("unknown kind of control");
}

// There is no sizing border and no maximize box, so the user cannot resize the window and the
// controls keep their laid-out places. WS_VISIBLE is absent too, so the window stays hidden until
// ShowCentred.
constexpr DWORD FormStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD FormExStyle = 0;

// Declared ahead because RegisterFormClass and TImpl refer to these procedures, while their bodies
// need the complete TImpl.
LRESULT CALLBACK FormProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ControlProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR data);

void RegisterFormClass() {
  // A window class is registered once per process, so further windows reuse it.
  static std::once_flag once;
  std::call_once(once, [] {
    // The tree view and progress bar classes must be registered before CreateControls asks for
    // them.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TREEVIEW_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = FormProc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hIcon = ::LoadIconA(nullptr, IDI_APPLICATION);
    // A system colour given in place of a brush is passed as its index plus one, so that index 0
    // is not taken for no brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = FormClassName;
    ::RegisterClassA(&windowClass);
  });
}

} // namespace

struct TFormWindow::TImpl {
  explicit TImpl(TFormEvents& events) : events(events) {}

  TFormEvents& events;
  HWND form = nullptr;
  std::map<int, HWND> controls;
  FontHandle windowFont;
  FontHandle paneFont;
  bool timerActive = false;
  HWND focus = nullptr; // the control that had the focus when the window was left
  std::deque<std::function<void()>> later;
  std::map<int, std::function<intptr_t(void*)>> notify;

  HWND ControlOf(int id) const {
    const auto found = controls.find(id);
    return found == controls.end() ? nullptr : found->second;
  }

  // The next control in the focus order that can take the focus.
  void MoveFocus(HWND from, bool back) {
    const int id = ::GetDlgCtrlID(from);
    const auto count = static_cast<int>(FormTabOrder.size());
    auto at = static_cast<int>(std::find(FormTabOrder.begin(), FormTabOrder.end(), id) -
                               FormTabOrder.begin());
    // A control outside the focus order starts just beyond an end, so the first step lands on the
    // first entry going forward or the last going back.
    if (at == count)
      at = back ? 0 : count - 1;
    for (int step = 1; step <= count; ++step) {
      // Adding count before the second remainder keeps the index positive. With 5 entries, going
      // back from 0 gives -1 % 5 = -1, then (-1 + 5) % 5 = 4. The last step, step == count, comes
      // back to the starting entry, so the search ends even if nothing else can take the focus.
      const int next = ((back ? at - step : at + step) % count + count) % count;
      HWND control = ControlOf(FormTabOrder[static_cast<std::size_t>(next)]);
      if (control != nullptr && ::IsWindowEnabled(control) && ::IsWindowVisible(control)) {
        ::SetFocus(control);
        if (FormTabOrder[static_cast<std::size_t>(next)] == idEdit1)
          ::SendMessageA(control, EM_SETSEL, 0, -1); // the command line, all of it
        return;
      }
    }
  }

  // Returns the focus to the control that had it when the window was left. If none was recorded,
  // or it is disabled or no longer a child, the first control in the focus order gets it.
  void RestoreFocus() {
    HWND target = focus;
    if (target == nullptr || !::IsChild(form, target) || !::IsWindowEnabled(target))
      target = ControlOf(FormTabOrder.front());
    if (target != nullptr)
      ::SetFocus(target);
  }

  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
      if (lParam != 0) {
        const int id = LOWORD(wParam);
        const UINT code = HIWORD(wParam);
        if ((IsButton(id) || IsCheckBox(id)) && code == BN_CLICKED)
          Report([&] { events.Clicked(static_cast<TControlId>(id)); });
        else if (IsMemo(id) && code == EN_CHANGE)
          Report([&] { events.Changed(static_cast<TControlId>(id)); });
        return 0;
      }
      break;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      const auto handler = notify.find(static_cast<int>(header->idFrom));
      if (handler != notify.end()) {
        intptr_t result = 0;
        Report([&] { result = handler->second(header); });
        return result;
      }
      break;
    }
    case WM_TIMER:
      if (wParam == Timer1Id) {
        Report([&] { events.TimerTick(); });
        return 0;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND had = ::GetFocus();
        if (had != nullptr && ::IsChild(form, had))
          focus = had;
        Report([&] { events.Deactivated(); });
      } else if (HIWORD(wParam) == 0) { // not minimised
        RestoreFocus();
        TFormEvents* target = &events;
        Post([target] { target->Activated(); });
      }
      return 0;
    case WM_CLOSE:
      // The loop ends; the window is destroyed with its object.
      ::ShowWindow(form, SW_HIDE);
      ::PostQuitMessage(0);
      return 0;
    case WM_LATER:
      if (!later.empty()) {
        std::function<void()> call = std::move(later.front());
        later.pop_front();
        Report(call);
      }
      return 0;
    default:
      break;
    }
    return ::DefWindowProcA(form, msg, wParam, lParam);
  }

  // Queues the call first and then posts one WM_LATER for it, so each message has its entry and
  // the calls run in the order they were posted.
  void Post(std::function<void()> call) {
    later.push_back(std::move(call));
    if (::PostMessageA(form, WM_LATER, 0, 0) == 0) {
      // Without a message nothing would fetch this entry, so it is taken off the back, leaving
      // earlier ones to their own messages. With two calls waiting and a failed third post, the
      // third runs at once and the two stay queued.
      std::function<void()> now = std::move(later.back());
      later.pop_back();
      Report(now);
    }
  }

  // Keys that the window handles for its controls: Tab and Shift+Tab move
  // the focus in the layout's order, in memos too; Enter presses a focused
  // button and does nothing on the command line. A memo's text replaced by
  // WM_SETTEXT is a change like any other.
  LRESULT Control(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const int id = ::GetDlgCtrlID(wnd);
    switch (msg) {
    case WM_KEYDOWN:
      // GetKeyState is negative while a key is down, so Tab combined with Ctrl or Alt is left
      // alone here.
      if (wParam == VK_TAB && ::GetKeyState(VK_CONTROL) >= 0 && ::GetKeyState(VK_MENU) >= 0) {
        MoveFocus(wnd, ::GetKeyState(VK_SHIFT) < 0);
        return 0;
      }
      if (wParam == VK_RETURN && IsButton(id)) {
        ::SendMessageA(wnd, BM_CLICK, 0, 0);
        return 0;
      }
      break;
    case WM_CHAR:
      // The key press also produces a character message. It is swallowed so that Tab does not
      // enter a tab into a memo and Enter does not reach a button or the command line as text.
      if (wParam == '\t' || (wParam == '\r' && (IsButton(id) || id == idEdit1)))
        return 0;
      break;
    case WM_SETTEXT:
      if (IsMemo(id)) {
        // The new text must be in place before the change is reported, because the handler may
        // read it. A multiline edit control sends no EN_CHANGE for WM_SETTEXT, so it is sent here.
        // SetText on a memo therefore calls Changed before it returns.
        const LRESULT result = ::DefSubclassProc(wnd, msg, wParam, lParam);
        ::SendMessageA(form, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE), reinterpret_cast<LPARAM>(wnd));
        return result;
      }
      break;
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(wnd, ControlProc, KeyboardSubclass);
      break;
    default:
      break;
    }
    return ::DefSubclassProc(wnd, msg, wParam, lParam);
  }

  // Creates the controls in table order, each with its layout id as child id, which is how
  // WM_COMMAND, WM_NOTIFY and the focus order recognise it later. The subclass comes last, so
  // ControlProc sees no message from the creation itself.
  void CreateControls() {
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    for (const TControlLayout& layout : FormControls) {
      const ControlClass kind = ClassOf(layout);
      HWND control = ::CreateWindowExA(kind.exStyle, kind.className, layout.caption, kind.style,
                                       layout.left, layout.top, layout.width, layout.height, form,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)),
                                       instance, nullptr);
      if (control == nullptr)
        throw Exception(std::string("Cannot create the control ") + layout.name);
      controls[layout.id] = control;
      HFONT font = layout.font == TFontKind::Pane ? paneFont.get() : windowFont.get();
      ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      if (layout.kind == TControlKind::Edit || layout.kind == TControlKind::Memo)
        ::SendMessageA(control, EM_SETLIMITTEXT, 0, 0); // no limit of its own
      ::SetWindowSubclass(control, ControlProc, KeyboardSubclass,
                          reinterpret_cast<DWORD_PTR>(this));
    }
  }
};

namespace {

LRESULT CALLBACK FormProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE brings the TImpl passed to CreateWindowExA. The handle is stored here, before
  // creation returns, so that Handle can already use it for the messages that follow.
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    auto* impl = static_cast<TFormWindow::TImpl*>(create->lpCreateParams);
    impl->form = wnd;
    ::SetWindowLongPtrA(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
  }
  auto* impl = reinterpret_cast<TFormWindow::TImpl*>(::GetWindowLongPtrA(wnd, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE, or after the destructor has cleared the pointer, get
  // only the default handling.
  if (impl == nullptr || impl->form != wnd)
    return ::DefWindowProcA(wnd, msg, wParam, lParam);
  return impl->Handle(msg, wParam, lParam);
}

LRESULT CALLBACK ControlProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR data) {
  return reinterpret_cast<TFormWindow::TImpl*>(data)->Control(wnd, msg, wParam, lParam);
}

} // namespace

TFormWindow::TFormWindow(TFormEvents& events) : FImpl(std::make_unique<TImpl>(events)) {
  RegisterFormClass();
  FImpl->windowFont = MakeFont(TFontKind::Window);
  FImpl->paneFont = MakeFont(TFontKind::Pane);
  // AdjustWindowRectEx grows the client size by border and caption. It moves left and top below
  // zero, so the outer size is the difference of the edges, not right and bottom alone.
  RECT frame{0, 0, FormClientWidth, FormClientHeight};
  ::AdjustWindowRectEx(&frame, FormStyle, FALSE, FormExStyle);
  HWND form = ::CreateWindowExA(FormExStyle, FormClassName, "", FormStyle, CW_USEDEFAULT,
                                CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                nullptr, nullptr, ::GetModuleHandleA(nullptr), FImpl.get());
  if (form == nullptr)
    throw Exception("Cannot create the main window");
  try {
    ::SendMessageA(form, WM_SETFONT, reinterpret_cast<WPARAM>(FImpl->windowFont.get()), FALSE);
    FImpl->CreateControls();
  } catch (...) {
    ::DestroyWindow(form);
    // The destructor does not run for an object whose constructor throws, so the window is
    // destroyed here, while the TImpl that its procedures use still exists.
    throw;
  }
}

// Clearing the pointer first keeps messages sent during destruction from reaching the event
// handlers, whose owner may itself be coming down.
TFormWindow::~TFormWindow() {
  if (FImpl->form != nullptr) {
    ::SetWindowLongPtrA(FImpl->form, GWLP_USERDATA, 0);
    ::DestroyWindow(FImpl->form); // the controls go with it
  }
}

TWinHandle TFormWindow::Handle() const {
  return FImpl->form;
}

TWinHandle TFormWindow::Control(TControlId id) const {
  return FImpl->ControlOf(id);
}

HFONT__* TFormWindow::WindowFont() const {
  return FImpl->windowFont.get();
}

// Centres on the primary screen: a 600 pixel wide window on a 1920 pixel screen gets x = (1920 -
// 600) / 2 = 660. It is placed while still hidden, so it does not appear to jump.
void TFormWindow::ShowCentred() {
  RECT frame{};
  ::GetWindowRect(FImpl->form, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  ::SetWindowPos(FImpl->form, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(FImpl->form, SW_SHOWNORMAL);
  ::SetForegroundWindow(FImpl->form);
}

void TFormWindow::PaintNow() {
  ::RedrawWindow(FImpl->form, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

namespace {
std::string WindowText(HWND wnd) {
  if (wnd == nullptr)
    return {};
  const int length = ::GetWindowTextLengthA(wnd);
  // The extra byte takes the terminating zero that GetWindowTextA writes. For "abc" the buffer has
  // 4 bytes, 3 are reported as copied, and the string is cut to 3. A missing window or a failed
  // call gives an empty string.
  std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  const int copied = ::GetWindowTextA(wnd, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}
} // namespace

std::string TFormWindow::Caption() const {
  return WindowText(FImpl->form);
}

void TFormWindow::SetCaption(const std::string& text) {
  ::SetWindowTextA(FImpl->form, text.c_str());
}

std::string TFormWindow::Text(TControlId id) const {
  return WindowText(FImpl->ControlOf(id));
}

// Does nothing for an id without a control. The text passes as a C string, so it ends at the first
// zero byte.
void TFormWindow::SetText(TControlId id, const std::string& text) {
  if (HWND control = FImpl->ControlOf(id))
    ::SetWindowTextA(control, text.c_str());
}

bool TFormWindow::Checked(TControlId id) const {
  HWND control = FImpl->ControlOf(id);
  return control != nullptr && ::SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TFormWindow::SetChecked(TControlId id, bool checked) {
  if (HWND control = FImpl->ControlOf(id))
    ::SendMessageA(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TFormWindow::Repaint(TControlId id) {
  HWND control = FImpl->ControlOf(id);
  if (control == nullptr)
    return;
  ::RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  ::GdiFlush();
  // A wait of no time: what the thread has drawn reaches the screen before
  // it blocks. (Wine shows what a thread drew when the thread next waits
  // for messages, or at a paint well after its last wait: after a quick
  // click the caption would show only once the call has returned.)
  ::MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_PAINT, 0);
}

void TFormWindow::FitLabel(TControlId id) {
  HWND label = FImpl->ControlOf(id);
  if (label == nullptr)
    return;
  // Measures the caption in the label's own font, since a fresh device context starts with the
  // system font and would give another width.
  const std::string text = WindowText(label);
  HDC dc = ::GetDC(label);
  if (dc == nullptr)
    return;
  HGDIOBJ previous =
      ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(label, WM_GETFONT, 0, 0)));
  SIZE extent{};
  ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  ::SelectObject(dc, previous);
  ::ReleaseDC(label, dc);
  const TControlLayout& layout = LayoutOf(id);
  // With a laid-out width of 50, a caption 72 pixels wide gives 72 and one of 30 gives 50. A label
  // widened earlier shrinks back to the laid-out width when its caption gets shorter.
  const int width = std::max<int>(layout.width, extent.cx);
  RECT now{};
  ::GetWindowRect(label, &now);
  if (now.right - now.left != width)
    ::SetWindowPos(label, nullptr, 0, 0, width, layout.height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// x and y are both input and result. An id without a control is taken relative to the window's
// client area.
void TFormWindow::ClientToScreen(TControlId id, int& x, int& y) const {
  POINT point{x, y};
  HWND control = FImpl->ControlOf(id);
  ::ClientToScreen(control != nullptr ? control : FImpl->form, &point);
  x = point.x;
  y = point.y;
}

void TFormWindow::StartTimer(unsigned intervalMs) {
  // Starting again with the same timer id replaces the running timer, so there are never two. The
  // flag stays false if the system refuses the timer.
  FImpl->timerActive = ::SetTimer(FImpl->form, Timer1Id, intervalMs, nullptr) != 0;
}

void TFormWindow::StopTimer() {
  ::KillTimer(FImpl->form, Timer1Id);
  FImpl->timerActive = false;
}

bool TFormWindow::TimerActive() const {
  return FImpl->timerActive;
}

void TFormWindow::Later(std::function<void()> call) {
  FImpl->Post(std::move(call));
}

void TFormWindow::OnNotify(TControlId id, std::function<intptr_t(void* header)> handler) {
  FImpl->notify[id] = std::move(handler);
}
