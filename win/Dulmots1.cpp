/*
 * Joins the Win32 controls to the form logic in TMainForm. Control events arrive by id in Clicked
 * and Changed and go on to the handlers; in the other direction, the view methods pass texts,
 * progress and timer requests to the wrapper objects or to FWindow. FWindow must exist before the
 * wrappers, which are built from its controls.
 */
#include "win/Dulmots1.h"

#include "win/DataPane.h"
#include "win/Gauge.h"
#include "win/MessageLog.h"
#include "win/Outline.h"
#include "win/ToolTip.h"

#include <utility>

// The base gets this object as its view while FWindow and the wrappers are still unset, so view
// methods can be used only once they are built.
TForm1::TForm1(TComponent* AOwner) : TMainForm(AOwner, static_cast<TFormView&>(*this)) {
  // The window and its controls, from the stored layout.
  FWindow = std::make_unique<TFormWindow>(static_cast<TFormEvents&>(*this));
  FPaneIn = std::make_unique<TWinPane>(FWindow->Control(idMemoIn));
  FPaneOut = std::make_unique<TWinPane>(FWindow->Control(idMemoOut));
  FLog = std::make_unique<TWinLog>(FWindow->Control(idMemoMsg));
  FGauge = std::make_unique<TWinGauge>(FWindow->Control(idGauge1), FWindow->WindowFont());
  FOutline = std::make_unique<TWinOutline>(*FWindow, idOutline1);
  // The callbacks hold a bare this, so the outline must not outlive the form.
  FOutline->OnClick = [this] { Guarded([this] { Outline1Click(this); }); };
  FOutline->OnDblClick = [this] { Guarded([this] { Outline1DblClick(this); }); };
  FReplyTip = std::make_unique<TWinToolTip>(FWindow->Handle(), FWindow->Control(idMemoOut));
  // Comes last because the view methods dereference the pointers set above without a null check.
  Start();
}

// Members are destroyed after this body ends, so view calls made during Stop still find their
// objects.
TForm1::~TForm1() {
  // SC goes while the window still exists.
  Stop();
}

// What the controls report --------------------------------------------------------

void TForm1::Clicked(TControlId id) {
  switch (id) {
  case idButExe:
    Guarded([this] { ButExeClick(this); });
    break;
  case idBitBtn1:
    Guarded([this] { BitBtn1Click(this); });
    break;
  case idCheckBox1:
    // The new state is passed along here, whereas the hex boxes are read through HexChecked.
    RepeatToggled(FWindow->Checked(idCheckBox1));
    break;
  case idCheckHexIn:
    Guarded([this] { CheckHexInClick(this); });
    break;
  case idCheckHexOut:
    Guarded([this] { CheckHexOutClick(this); });
    break;
  default:
    break;
  }
}

void TForm1::Changed(TControlId id) {
  switch (id) {
  case idMemoIn:
    TextChanged(TMemo::MemoIn);
    break;
  case idMemoOut:
    TextChanged(TMemo::MemoOut);
    break;
  case idMemoMsg:
    TextChanged(TMemo::MemoMsg);
    break;
  default:
    break;
  }
}

// The view ------------------------------------------------------------------------

TPaneView& TForm1::Pane(TPaneId pane) {
  // Any value other than In selects the output pane.
  return pane == TPaneId::In ? *FPaneIn : *FPaneOut;
}

TLogView& TForm1::Log() {
  return *FLog;
}

TOutlineView& TForm1::Outline() {
  return *FOutline;
}

bool TForm1::HexChecked(TPaneId pane) const {
  return FWindow->Checked(pane == TPaneId::In ? idCheckHexIn : idCheckHexOut);
}

void TForm1::SetCountCaption(TPaneId pane, const std::string& text) {
  const TControlId label = pane == TPaneId::In ? idLenIn : idLenOut;
  FWindow->SetText(label, text);
  // Fitted after the text is set, or the size would follow the old caption.
  FWindow->FitLabel(label);
}

void TForm1::SetReplyToolTip(const std::string& text) {
  FReplyTip->SetText(text);
}

void TForm1::SetGauge(int32_t value) {
  FGauge->SetProgress(value);
}

void TForm1::EnableTimer(bool enabled) {
  if (enabled)
    FWindow->StartTimer(TimerInterval);
  else
    FWindow->StopTimer();
}

void TForm1::ConfigMenuPoint(int& x, int& y) const {
  // Starts 20 pixels right of and below the corner of idBitBtn1's client area; the call below
  // turns the point into screen coordinates in place.
  x = 20;
  y = 20;
  FWindow->ClientToScreen(idBitBtn1, x, y);
}
