// The main window of the test tool, its rules the same for every toolkit:
// the start-up and shut-down order, command execution with the pending
// caption and the repeat, the command tree's fill and selection, the data
// panes with their views and byte counts, the message log and the gauge,
// and the guard of the error box. A toolkit's window derives from it,
// implements its controls as a TFormView, binds its widgets' events to the
// handlers below (the names the window's layout binds them by) and
// reports what else the user does; the rules drive the tool core and tell
// the view what to show.
#pragma once

#include "component/DulmoC32.h"
#include "core/EventRecords.h"
#include "core/Execution.h"
#include "core/FormView.h"
#include "core/LogBatch.h"
#include "core/Outcome.h"
#include "core/PaneModel.h"
#include "core/SessionRecording.h"
#include "platform/Classes.h"
#include "platform/Forms.h"
#include "platform/Menus.h"

#include <cstdint>
#include <memory>
#include <string>

// The application's title, the window's caption.
inline constexpr char FormTitle[] = "DULMO Test Tool V2.04";
// Timer1's interval: the repeat runs at most every half second.
inline constexpr unsigned TimerInterval = 500;

// The controls whose text changes are reported (each memo's OnChange).
enum class TMemo { MemoIn, MemoOut, MemoMsg };

class TMainForm : public TComponent {
public:
  // The request and reply buffer of a command (the tool core's).
  static constexpr int32_t TransferSize = CommandTransferSize;

  // view is the window's controls; nothing is asked of it before Start.
  TMainForm(TComponent* AOwner, TFormView& view);
  ~TMainForm() override;

  // Non-visual members of the window.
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
  void RadioHexIClick(TObject* Sender);
  void RadioTextIClick(TObject* Sender);
  void RadioHexOClick(TObject* Sender);
  void RadioTextOClick(TObject* Sender);
  void MemoInChange(TObject* Sender);
  void MemoOutChange(TObject* Sender);

  // Handlers of SC's events, which SC's events call.
  void SCCardDetect(TObject* Sender, int32_t DeviceIndex);
  void SCCardActive(TObject* Sender, int32_t DeviceIndex);
  void SCCardValid(TObject* Sender, int32_t DeviceIndex);
  void SCCardInvalid(TObject* Sender, int32_t DeviceIndex);
  void SCCardWait(TObject* Sender, int32_t DeviceIndex);
  void SCCardLock(TObject* Sender, int32_t DeviceIndex, int32_t TaskIndex);
  void SCDeviceError(TObject* Sender, int32_t DeviceIndex);
  void SCDeviceSearch(TObject* Sender, int32_t Port, int32_t Progress);
  void SCProgress(TObject* Sender, int32_t DeviceIndex, int32_t Progress);
  void SCCardInfoChange(TObject* Sender);
  void SCTaskListChange(TObject* Sender);
  void SCDeviceListChange(TObject* Sender);
  // Where each of them hands its event, as a record: the recording takes
  // it, then a progress moves the gauge and every other event appends its
  // log line.
  void SCEvent(const TCardEventInfo& Event);

  // What the view reports beyond the handlers. Each runs guarded.
  // A memo's text changed: typed, pasted, or set by the window's own code
  // (the pane or the log knows which, and only an edit is counted).
  void TextChanged(TMemo memo);
  // A pane shows its lines anew (a wrapping pane got a new width).
  void PaneRewrapped(TPaneId pane);
  // The user checked or unchecked "Rpt. Exec.".
  void RepeatToggled(bool on);
  // The window lost the activation (to another window, or an error box).
  void FormDeactivated();

  // State, for the window's own tests and tools.
  bool HexIn() const { return FHexIn; }
  bool HexOut() const { return FHexOut; }
  bool TreeFilled() const { return FTreeFilled; }
  int32_t LenInCount() const { return FLenIn; }
  int32_t LenOutCount() const { return FLenOut; }
  int32_t Pending() const { return FPending.Count(); }
  bool Repeating() const { return FRepeat.On(); }
  const TStringList* ReplyList() const { return FReplyList.get(); }
  // Number of error reports from the window's handlers still open.
  int ReportsOpen() const { return FRepeat.ReportsOpen(); }
  // Log lines are shown in one edit per turn of the event loop; this shows
  // the lines still waiting at once.
  void FlushLog();
  // Ends the session's recording once the window has closed: a failure
  // not reported yet goes to the error box. False when the recording
  // failed at any time (the program then ends with exit code 1). A write
  // that fails meanwhile is reported once, at the next tick of Timer1.
  bool FinishRecording();

  // Runs a handler as the application runs an event: an error that leaves
  // it goes to the application's error box, while which no repeated run
  // starts.
  template <class F> void Guarded(F&& handler);

protected:
  // The start-up once every control exists: Timer1 runs, PopupMenu1 and
  // SC are made, SC activates (its AutoUnlock and event bindings come
  // after), the recording starts where DULMO_RECORD names a file (one that
  // cannot be written is an error here), SC gets its Config menu, then
  // FormCreate. An activation error leaves after SC
  // and then the window's own clean-up (FormDestroy) have run.
  void Start();
  // The shut-down while the controls still exist: the log's waiting lines,
  // FormDestroy, the recording's end, then SC, which deactivates.
  void Stop();

private:
  void BindCardEvents();
  void FillCommandTree();
  void AddMessage(const std::string& line);
  // "Rpt. Exec." set by the window's own rules; the repeat follows it.
  void SetRepeat(bool on);

  TFormView& FView;
  std::unique_ptr<TStringList> FReplyList;
  bool FHexOut = false;
  bool FHexIn = false;
  bool FTreeFilled = false;
  int32_t FLenIn = 0;
  int32_t FLenOut = 0;
  TPendingCount FPending;

  bool FFilling = false;
  TRepeat FRepeat; // "Rpt. Exec." and the error reports open
  // An error report took the activation from the window; the activation
  // that comes back when it closes is not the user's.
  bool FReturnFromReport = false;
  bool FStopped = false;
  std::unique_ptr<TPaneModel> FPaneIn;  // MemoIn and its view
  std::unique_ptr<TPaneModel> FPaneOut; // MemoOut and its view, the reply's bytes
  std::unique_ptr<TLogBatch> FLog;      // MemoMsg's lines on their way
  // The session's recording where DULMO_RECORD names a file; it stops
  // before SC goes.
  TSessionRecording FRecording;
};

// The program's start-up: the application's title, then the main window
// (Form, a TMainForm), owned by the application. Where it cannot start,
// report (the platform's report of an unhandled error) says why, the result
// is null and exitCode is the program's: 2 before anything is opened for a
// recording that would empty a file the session reads, 1 for an error that
// ends the window's building.
template <class Form>
std::unique_ptr<Form> StartMainForm(void (*report)(const std::string& message), int& exitCode) {
  Application->Title = FormTitle;
  if (const std::string refused = RefusedRecording(); !refused.empty()) {
    report(refused);
    exitCode = 2;
    return nullptr;
  }
  try {
    return std::make_unique<Form>(Application);
  } catch (...) {
    report(CurrentExceptionMessage());
    exitCode = 1;
    return nullptr;
  }
}

template <class F> void TMainForm::Guarded(F&& handler) {
  try {
    handler();
  } catch (...) {
    const TRepeat::TReport report(FRepeat);
    Application->HandleException(this);
  }
}
