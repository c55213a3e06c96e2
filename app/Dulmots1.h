// The main window of the test tool: the command tree, the command line, the
// data panes with their hex views and byte counts, the message log, the
// progress gauge, and the card-server component SC that they all talk to.
// What the window does alike with dulmo (the command exchange, the tree
// walk, the pending count, the repeat, the event records and their log
// lines) is the tool core's; the window drives it and shows what it gives.
#pragma once

#include "component/DulmoC32.h"
#include "core/EventRecords.h"
#include "core/Execution.h"
#include "core/Outcome.h"
#include "core/SessionRecording.h"
#include "platform/Classes.h"
#include "platform/Forms.h"
#include "platform/Menus.h"
#include "ui_Dulmots1.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QTreeWidgetItem;
class TDataPane;
class TMessageLog;

class TForm1 : public QWidget, public TComponent, public Ui_TForm1 {
public:
  // The request and reply buffer of a command (the tool core's).
  static constexpr int32_t TransferSize = CommandTransferSize;
  static constexpr int32_t InTextBufferSize = 32768;  // hex to text, input pane
  static constexpr int32_t OutTextBufferSize = 32769; // hex to text, output pane

  // Builds the window, its controls and SC, activating SC on the way. An
  // activation error leaves the constructor after SC and then the half-built
  // window have been taken down (FormDestroy included).
  explicit TForm1(TComponent* AOwner);
  ~TForm1() override;
  // Ends the session's recording once the window has closed: a failure
  // not reported yet goes to the error box. False when the recording
  // failed at any time (the program then ends with exit code 1).
  bool FinishRecording();

  // Non-visual members of the window.
  QTimer* Timer1 = nullptr;
  TPopupMenu* PopupMenu1 = nullptr;
  TSmartCard* SC = nullptr;

  // Window and control handlers.
  void FormCreate(QObject* Sender);
  void FormDestroy(QObject* Sender);
  void FormActivate(QObject* Sender);
  void BitBtn1Click(QObject* Sender);
  void ButExeClick(QObject* Sender);
  void Timer1Timer(QObject* Sender);
  void Outline1Click(QObject* Sender);
  void Outline1DblClick(QObject* Sender);
  void CheckHexInClick(QObject* Sender);
  void CheckHexOutClick(QObject* Sender);
  void RadioHexIClick(QObject* Sender);
  void RadioTextIClick(QObject* Sender);
  void RadioHexOClick(QObject* Sender);
  void RadioTextOClick(QObject* Sender);
  void MemoInChange(QObject* Sender);
  void MemoOutChange(QObject* Sender);

  // Handlers of SC's events.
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
  // Where the tool core's binding delivers every event of SC: a progress
  // moves the gauge, every other event appends its log line. Each handler
  // above hands its event here.
  void SCEvent(const TCardEventInfo& Event);

  // State, for the window's own tests and tools.
  bool HexIn() const { return FHexIn; }
  bool HexOut() const { return FHexOut; }
  bool TreeFilled() const { return FTreeFilled; }
  int32_t LenInCount() const { return FLenIn; }
  int32_t LenOutCount() const { return FLenOut; }
  int32_t Pending() const { return FPending.Count(); }
  const TStringList* ReplyList() const { return FReplyList.get(); }
  // Tree item by its pre-order number, 1 .. ItemCount(); null outside.
  QTreeWidgetItem* OutlineItem(int number) const;
  int OutlineItemCount() const { return static_cast<int>(FItems.size()); }
  // Number of error reports from the window's handlers still open.
  int ReportsOpen() const { return FRepeat.ReportsOpen(); }
  // Log lines are shown in one edit per turn of the event loop; this shows
  // the lines still waiting at once.
  void FlushLog();

  // Runs a handler as the application runs an event: an error that leaves
  // it goes to the application's error box.
  template <class F> void Guarded(F&& handler);

protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void CreateCard();
  void BindControls();
  void FillCommandTree();
  void RebuildItemIndex();
  void AddMessage(const std::string& line);

  std::unique_ptr<TStringList> FReplyList;
  bool FHexOut = false;
  bool FHexIn = false;
  bool FTreeFilled = false;
  int32_t FLenIn = 0;
  int32_t FLenOut = 0;
  TPendingCount FPending;

  std::vector<QTreeWidgetItem*> FItems; // tree items in pre-order
  bool FFilling = false;
  TRepeat FRepeat; // "Rpt. Exec." and the error reports open
  // An error report took the activation from the window; the activation
  // that comes back when it closes is not the user's.
  bool FReturnFromReport = false;
  TDataPane* FPaneIn = nullptr;  // MemoIn and its view; owned by MemoIn
  TDataPane* FPaneOut = nullptr; // MemoOut and its view, the reply's bytes; owned by MemoOut
  TMessageLog* FLog = nullptr;   // owned by MemoMsg
  // The session's recording where DULMO_RECORD names a file; it stops
  // before SC goes.
  TSessionRecording FRecording;
};

template <class F> void TForm1::Guarded(F&& handler) {
  try {
    handler();
  } catch (...) {
    const TRepeat::TReport report(FRepeat);
    Application->HandleException(this);
  }
}
