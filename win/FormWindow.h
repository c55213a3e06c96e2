// The main window on Win32: the top-level window of class "TForm1" and its
// controls, built from the stored layout (win/Layout.h), with their fonts,
// the keyboard focus order, the half-second timer and the activation. It
// reports what happens to its controls to a TFormEvents, which holds the
// handlers; it writes no behaviour of its own.
//
// This header keeps <windows.h> out: window handles are HWND__*, the type
// that <windows.h> names HWND, so that the handlers, which see the
// component's own HWND through platform/WinApi.h, can use it.
#pragma once

#include "win/Layout.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct HWND__;
struct HFONT__;
using TWinHandle = HWND__*;

// What the window reports. Each call comes on the UI thread from the
// window's procedure, which shows an exception that leaves a call in the
// application's error box.
class TFormEvents {
public:
  virtual ~TFormEvents() = default;
  // A button or check box was clicked (a check box shows its new state).
  virtual void Clicked(TControlId id) = 0;
  // The text of a memo changed: typed, replaced by a program, or set by the
  // window's own code (the pane knows which).
  virtual void Changed(TControlId id) = 0;
  // The window became active; called from the message loop once the
  // activation is complete.
  virtual void Activated() = 0;
  // The window lost the activation (to another window or an error box).
  virtual void Deactivated() = 0;
  virtual void TimerTick() = 0;
};

class TFormWindow {
public:
  // Builds the window and its controls, hidden; the caption is empty.
  explicit TFormWindow(TFormEvents& events);
  ~TFormWindow();
  TFormWindow(const TFormWindow&) = delete;
  TFormWindow& operator=(const TFormWindow&) = delete;

  TWinHandle Handle() const;
  TWinHandle Control(TControlId id) const;
  HFONT__* WindowFont() const;

  // Centred on the screen, shown and activated.
  void ShowCentred();
  // Paints whatever waits to be painted, controls included, now.
  void PaintNow();

  std::string Caption() const;
  void SetCaption(const std::string& text);
  // A control's text (8-bit characters); a line break is CR LF.
  std::string Text(TControlId id) const;
  void SetText(TControlId id, const std::string& text);
  bool Checked(TControlId id) const;
  // Sets a check box as a program does: no click is reported.
  void SetChecked(TControlId id, bool checked);
  // Paints the control now and puts it on the screen, for a thread that
  // is about to block.
  void Repaint(TControlId id);
  // Widens a label to its whole caption, from its place to the right; it
  // never narrows below its laid-out width.
  void FitLabel(TControlId id);
  // A point in the control's client coordinates, in screen coordinates.
  void ClientToScreen(TControlId id, int& x, int& y) const;

  void StartTimer(unsigned intervalMs);
  void StopTimer();
  bool TimerActive() const;

  // Runs call from the message loop, after what is already waiting there;
  // at once when the window's queue cannot take it.
  void Later(std::function<void()> call);
  // The WM_NOTIFY of control id goes to handler, whose result is the
  // message's; it may fill in the notification where its code asks so.
  void OnNotify(TControlId id, std::function<intptr_t(void* header)> handler);

  struct TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};
