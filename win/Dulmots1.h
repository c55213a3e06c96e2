// The main window of the test tool on Win32: the native controls of the
// stored layout (win/FormWindow.h, win/Layout.h) wired to the window's
// rules (core/MainForm.h), whose handlers they call and whose view
// (core/FormView.h) they are. Nothing here decides; it shows what the rules
// say and reports what the user does.
//
// No <windows.h> here: the component's headers name the platform's own
// window types.
#pragma once

#include "core/FormView.h"
#include "core/MainForm.h"
#include "platform/Classes.h"
#include "win/FormWindow.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TWinPane;
class TWinLog;
class TWinGauge;
class TWinOutline;
class TWinToolTip;

class TForm1 : private TFormView, public TMainForm, private TFormEvents {
public:
  // Builds the window, hidden, with its controls and SC, activating SC on
  // the way. An activation error leaves the constructor after SC and then
  // the half-built window have been taken down (FormDestroy included).
  explicit TForm1(TComponent* AOwner);
  ~TForm1() override;

  TFormWindow& Window() { return *FWindow; }

private:
  // TFormEvents: what the controls report, to the handlers they are bound
  // to.
  void Clicked(TControlId id) override;
  void Changed(TControlId id) override;
  void Activated() override {
    Guarded([this] { FormActivate(this); });
  }
  void Deactivated() override { FormDeactivated(); }
  void TimerTick() override {
    Guarded([this] { Timer1Timer(this); });
  }

  // TFormView: the controls.
  TPaneView& Pane(TPaneId pane) override;
  TLogView& Log() override;
  TOutlineView& Outline() override;
  void SetCaption(const std::string& text) override { FWindow->SetCaption(text); }
  void SetExecuteCaption(const std::string& text) override { FWindow->SetText(idButExe, text); }
  void PaintExecute() override { FWindow->Repaint(idButExe); }
  std::string CommandLine() const override { return FWindow->Text(idEdit1); }
  void SetCommandLine(const std::string& text) override { FWindow->SetText(idEdit1, text); }
  void SetRepeatChecked(bool checked) override { FWindow->SetChecked(idCheckBox1, checked); }
  bool HexChecked(TPaneId pane) const override;
  void SetCountCaption(TPaneId pane, const std::string& text) override;
  void SetReplyToolTip(const std::string& text) override;
  void SetGauge(int32_t value) override;
  void EnableTimer(bool enabled) override;
  void ConfigMenuPoint(int& x, int& y) const override;
  void Later(std::function<void()> call) override { FWindow->Later(std::move(call)); }

  std::unique_ptr<TFormWindow> FWindow;
  std::unique_ptr<TWinPane> FPaneIn;
  std::unique_ptr<TWinPane> FPaneOut;
  std::unique_ptr<TWinLog> FLog;
  std::unique_ptr<TWinGauge> FGauge;
  std::unique_ptr<TWinOutline> FOutline;
  std::unique_ptr<TWinToolTip> FReplyTip; // MemoOut's
};
