// The main window of the test tool on Win32: the command tree, the command
// line, the data panes with their hex views and byte counts, the message
// log, the progress gauge, and the card-server component SC that they all
// talk to. What the window does alike with dulmo and the Qt window (the
// command exchange, the tree walk, the pending count, the repeat, the event
// records and their log lines) is the tool core's; the window drives it
// through its native controls (win/FormWindow.h) and shows what it gives.
//
// No <windows.h> here: the component's headers name the platform's own
// window types.
#pragma once

#include "component/DulmoC32.h"
#include "core/EventRecords.h"
#include "core/Execution.h"
#include "core/Outcome.h"
#include "core/SessionRecording.h"
#include "platform/Classes.h"
#include "platform/Forms.h"
#include "platform/Menus.h"
#include "win/FormWindow.h"

#include <cstdint>
#include <memory>
#include <string>

class TWinPane;
class TWinLog;
class TWinGauge;
class TWinOutline;

class TForm1 : public TComponent, private TFormEvents {
public:
  static constexpr int32_t TransferSize = CommandTransferSize;
  static constexpr int32_t InTextBufferSize = 32768;  // hex to text, input pane
  static constexpr int32_t OutTextBufferSize = 32769; // hex to text, output pane

  // Builds the window, hidden, with its controls and SC, activating SC on
  // the way. An activation error leaves the constructor after SC and then
  // the half-built window have been taken down (FormDestroy included).
  explicit TForm1(TComponent* AOwner);
  ~TForm1() override;

  TFormWindow& Window() { return *FWindow; }
  // Ends the session's recording once the window has closed: a failure
  // not reported yet goes to the error box. False when the recording
  // failed at any time (the program then ends with exit code 1).
  bool FinishRecording();

  TPopupMenu* PopupMenu1 = nullptr;
  TSmartCard* SC = nullptr;

  // Window and control handlers.
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormActivate(TObject* Sender);
  void BitBtn1Click(TObject* Sender);
  void ButExeClick(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void Outline1Click(TObject* Sender);
  void Outline1DblClick(TObject* Sender);
  void CheckHexInClick(TObject* Sender);
  void CheckHexOutClick(TObject* Sender);
  void MemoInChange(TObject* Sender);
  void MemoOutChange(TObject* Sender);
  // Where the tool core's binding delivers every event of SC: a progress
  // moves the gauge, every other event appends its log line.
  void SCEvent(const TCardEventInfo& Event);

  // Runs a handler as the application runs an event: an error that leaves
  // it goes to the application's error box.
  template <class F> void Guarded(F&& handler);

private:
  // TFormEvents
  void Clicked(TControlId id) override;
  void Changed(TControlId id) override;
  void Activated() override;
  void Deactivated() override;
  void TimerTick() override;

  void CreateCard();
  void FillCommandTree();
  void AddMessage(const std::string& line);
  void ShowCount(TControlId label, int32_t count);
  // "Rpt. Exec." set by the window's own code; the repeat follows it.
  void SetRepeat(bool on);

  std::unique_ptr<TFormWindow> FWindow;
  std::unique_ptr<TWinPane> FPaneIn;
  std::unique_ptr<TWinPane> FPaneOut;
  std::unique_ptr<TWinLog> FLog;
  std::unique_ptr<TWinGauge> FGauge;
  std::unique_ptr<TWinOutline> FOutline;

  std::unique_ptr<TStringList> FReplyList;
  TSessionRecording FRecording; // while DULMO_RECORD names a file
  bool FHexOut = false;
  bool FHexIn = false;
  bool FTreeFilled = false;
  bool FFilling = false;
  int32_t FLenIn = 0;
  int32_t FLenOut = 0;
  TPendingCount FPending;
  TRepeat FRepeat;
  // An error report took the activation from the window; the activation
  // that comes back when it closes is not the user's.
  bool FReturnFromReport = false;
};

template <class F> void TForm1::Guarded(F&& handler) {
  try {
    handler();
  } catch (...) {
    const TRepeat::TReport report(FRepeat);
    Application->HandleException(this);
  }
}
