#include "core/MainForm.h"

#include "core/CommandTree.h"
#include "core/Exchange.h"
#include "core/Recorder.h"
#include "core/Replies.h"
#include "platform/Finally.h"
#include "textconv/MyStr.h"

#include <algorithm>
#include <utility>

// A request read into the transfer buffer crosses its end by at most one
// hex line: the component's slack behind the buffer takes it.
static_assert(TSmartCard::LibrarySlack >= HexLineRoom);

TMainForm::TMainForm(TComponent* AOwner, TFormView& view) : TComponent(AOwner), FView(view) {
  Name = "Form1";
}

TMainForm::~TMainForm() = default;

// Start-up and shut-down ---------------------------------------------------------

void TMainForm::Start() {
  FView.EnableTimer(true);
  FPaneIn = std::make_unique<TPaneModel>(FView.Pane(TPaneId::In), FHexIn, InTextBufferSize);
  FPaneOut = std::make_unique<TPaneModel>(FView.Pane(TPaneId::Out), FHexOut, OutTextBufferSize);
  FLog = std::make_unique<TLogBatch>(
      FView.Log(), [this](std::function<void()> call) { FView.Later(std::move(call)); });
  PopupMenu1 = new TPopupMenu(this); // owned by the window as a component
  PopupMenu1->Name = "PopupMenu1";

  SC = new TSmartCard(this); // owned by the window as a component
  SC->Name = "SC";
  try {
    SC->SetActive(true);
    SC->SetAutoUnlock(true);
    BindCardEvents();
    FRecording.Start(*SC, "Dulmot32 " DULMO_VERSION);
  } catch (...) {
    // Take down what was built: the component first, then the window's
    // own clean-up; the controls go with the window.
    FStopped = true;
    FRecording.Stop();
    delete std::exchange(SC, nullptr);
    Guarded([this] { FormDestroy(this); });
    throw;
  }
  // Every control exists now: the component may fill its menu.
  SC->SetConfigPopupMenu(PopupMenu1);
  Guarded([this] { FormCreate(this); });
}

void TMainForm::Stop() {
  if (std::exchange(FStopped, true))
    return;
  FlushLog();
  Guarded([this] { FormDestroy(this); });
  FRecording.Stop();
  delete std::exchange(SC, nullptr);
}

bool TMainForm::FinishRecording() {
  Guarded([this] { FRecording.Finish(); });
  return !FRecording.Failed();
}

void TMainForm::BindCardEvents() {
  SC->OnCardDetect = [this](TObject* s, int32_t device) { SCCardDetect(s, device); };
  SC->OnCardActive = [this](TObject* s, int32_t device) { SCCardActive(s, device); };
  SC->OnCardValid = [this](TObject* s, int32_t device) { SCCardValid(s, device); };
  SC->OnCardInvalid = [this](TObject* s, int32_t device) { SCCardInvalid(s, device); };
  SC->OnCardWait = [this](TObject* s, int32_t device) { SCCardWait(s, device); };
  SC->OnCardLock = [this](TObject* s, int32_t device, int32_t task) {
    SCCardLock(s, device, task);
  };
  SC->OnDeviceError = [this](TObject* s, int32_t device) { SCDeviceError(s, device); };
  SC->OnDeviceSearch = [this](TObject* s, int32_t port, int32_t progress) {
    SCDeviceSearch(s, port, progress);
  };
  SC->OnProgress = [this](TObject* s, int32_t device, int32_t progress) {
    SCProgress(s, device, progress);
  };
  SC->OnCardInfoChange = [this](TObject* s) { SCCardInfoChange(s); };
  SC->OnTaskListChange = [this](TObject* s) { SCTaskListChange(s); };
  SC->OnDeviceListChange = [this](TObject* s) { SCDeviceListChange(s); };
}

// What the view reports ----------------------------------------------------------

void TMainForm::TextChanged(TMemo memo) {
  // A pane's own changes of its text come with a direct call of its change
  // handler, and the log's own lines were counted as they came
  // (AddMessage); only the user's edits are counted here.
  switch (memo) {
  case TMemo::MemoIn:
    if (FPaneIn != nullptr && FPaneIn->Changed())
      Guarded([this] { MemoInChange(this); });
    break;
  case TMemo::MemoOut:
    if (FPaneOut != nullptr && FPaneOut->Changed())
      Guarded([this] { MemoOutChange(this); });
    break;
  case TMemo::MemoMsg:
    if (FLog != nullptr && !FLog->Flushing())
      Guarded([this] { MemoInChange(this); });
    break;
  }
}

void TMainForm::PaneRewrapped(TPaneId pane) {
  if (TPaneModel* model = (pane == TPaneId::In ? FPaneIn : FPaneOut).get())
    model->Rewrapped();
}

void TMainForm::RepeatToggled(bool on) {
  // The box is the repeat's switch, whoever checks or unchecks it.
  FRepeat.SetOn(on);
}

void TMainForm::FormDeactivated() {
  if (FRepeat.ReportsOpen() > 0)
    FReturnFromReport = true; // the error box has taken the activation
}

void TMainForm::SetRepeat(bool on) {
  FRepeat.SetOn(on);
  FView.SetRepeatChecked(on);
}

// Window -------------------------------------------------------------------------

void TMainForm::FormCreate(TObject*) {
  FView.SetCaption(Application->Title);
  FReplyList = std::make_unique<TStringList>();
  SC->SetActive(true); // active already: nothing is sent
}

void TMainForm::FormDestroy(TObject*) {
  FView.EnableTimer(false);
  FReplyList.reset();
}

void TMainForm::BitBtn1Click(TObject*) {
  int x = 0;
  int y = 0;
  FView.ConfigMenuPoint(x, y);
  PopupMenu1->Popup(x, y);
}

// Command execution ----------------------------------------------------------------

void TMainForm::ButExeClick(TObject*) {
  // Its own transfer buffer, zero-filled, for each execution.
  TExchange exchange;
  FPending.Begin();
  FView.SetExecuteCaption(FPending.Caption());
  // The library call blocks the window: the caption is painted now, and the
  // busy cursor shows until the call is over.
  FView.PaintExecute();
  const TCursor cursor = Screen->Cursor();
  Screen->SetCursor(crHourGlass);
  Finally done([this, cursor] {
    Screen->SetCursor(cursor);
    FPending.End();
    FView.SetExecuteCaption(FPending.Caption());
  });

  const int32_t requestLength = FPaneIn->ReadBytes(exchange.Buffer(), TransferSize);
  const std::string command = ShortText(FView.CommandLine());
  const TOutcome reply = exchange.Send(*SC, command, requestLength);
  if (reply.failed)
    std::rethrow_exception(reply.error); // to the error box, as it was raised

  // The pane keeps the reply's bytes while it shows them unedited, so that
  // the switch to hex shows those behind a zero byte too.
  FPaneOut->ShowBytes(reply.bytes, static_cast<int32_t>(reply.length));
  MemoOutChange(this);
  // What the reply's status word means, where it ends in one (ASCII).
  FView.SetReplyToolTip(ReplyStatusText(command, reply.bytes, reply.length));
}

void TMainForm::Timer1Timer(TObject*) {
  FView.EnableTimer(false);
  Finally rearm([this] { FView.EnableTimer(true); });
  FRecording.ReportFailure(); // once, in the error box
  if (!FRepeat.TickRuns())
    return;
  try {
    ButExeClick(this);
  } catch (...) {
    // One failure, one report: the repeat ends before the report shows.
    FRepeat.RunFailed();
    FView.SetRepeatChecked(FRepeat.On());
    throw;
  }
}

void TMainForm::Outline1DblClick(TObject* Sender) {
  SetRepeat(false);
  ButExeClick(Sender);
}

// Command tree ---------------------------------------------------------------------

void TMainForm::FormActivate(TObject*) {
  FView.ProcessEvents();
  Application->ProcessMessages();
  // Closing one of the window's error boxes gives the activation back. That
  // is no new visit of the user: after a failed fill it would only fill
  // again and open the next box, without end. A later activation fills.
  const bool returnFromReport = std::exchange(FReturnFromReport, false);
  if (!FTreeFilled) {
    if (FFilling)
      return; // activated again while the fill waits for the server
    if (returnFromReport)
      return;
    FillCommandTree();
  }
  FTreeFilled = true;
}

void TMainForm::FillCommandTree() {
  if (FFilling)
    return;
  FFilling = true;
  Finally done([this] { FFilling = false; });
  // A fill that follows a failed one starts afresh. A tree deeper than a
  // command can name ends the walk with an error, as a failing query does;
  // what the walk added stays.
  TOutlineView& outline = FView.Outline();
  outline.Clear();
  try {
    WalkCommandTree(*SC, FReplyList.get(), outline);
  } catch (...) {
    outline.FillEnded(false);
    throw;
  }
  outline.FillEnded(true);
}

void TMainForm::Outline1Click(TObject*) {
  SetRepeat(false);
  std::string path;
  if (!FView.Outline().SelectedPath(path))
    throw Exception("Invalid outline index");
  FView.SetCommandLine(path + ",");
}

// Data panes -----------------------------------------------------------------------

void TMainForm::CheckHexInClick(TObject* Sender) {
  if (FView.HexChecked(TPaneId::In))
    RadioHexIClick(Sender);
  else
    RadioTextIClick(Sender);
}

void TMainForm::CheckHexOutClick(TObject* Sender) {
  if (FView.HexChecked(TPaneId::Out))
    RadioHexOClick(Sender);
  else
    RadioTextOClick(Sender);
}

void TMainForm::RadioHexIClick(TObject*) {
  if (FPaneIn->SwitchToHex())
    MemoInChange(this);
}

void TMainForm::RadioTextIClick(TObject*) {
  if (FPaneIn->SwitchToText())
    MemoInChange(this);
}

void TMainForm::RadioHexOClick(TObject*) {
  if (FPaneOut->SwitchToHex())
    MemoOutChange(this);
}

void TMainForm::RadioTextOClick(TObject*) {
  if (FPaneOut->SwitchToText())
    MemoOutChange(this);
}

void TMainForm::MemoInChange(TObject*) {
  // The log's lines land here too; the pane counts again only once it has
  // changed.
  FLenIn = FPaneIn->ByteCount();
  FView.SetCountCaption(TPaneId::In, "Len: " + IntToDecStr(FLenIn, 0));
}

void TMainForm::MemoOutChange(TObject*) {
  FLenOut = FPaneOut->ByteCount();
  FView.SetCountCaption(TPaneId::Out, "Len: " + IntToDecStr(FLenOut, 0));
}

// Event log and progress -----------------------------------------------------------

void TMainForm::AddMessage(const std::string& line) {
  // The line reaches MemoMsg with the others of its burst, in one edit; its
  // change notification, the recount of the input pane, comes now.
  FLog->Append(line);
  Guarded([this] { MemoInChange(this); });
}

void TMainForm::FlushLog() {
  if (FLog != nullptr)
    FLog->Flush();
}

void TMainForm::SCEvent(const TCardEventInfo& Event) {
  // A recording takes the event first, with the time it came.
  if (TRecorder* recorder = SC != nullptr ? RecorderOf(*SC) : nullptr)
    recorder->Event(Event);
  if (Event.kind == TEventKind::Progress)
    FView.SetGauge(std::clamp(Event.value, 0, 100)); // the gauge's range
  else
    AddMessage(EventLogText(Event));
}

void TMainForm::SCCardDetect(TObject*, int32_t DeviceIndex) {
  SCEvent({TEventKind::CardDetect, DeviceIndex, 0, {}});
}
void TMainForm::SCCardActive(TObject*, int32_t DeviceIndex) {
  SCEvent({TEventKind::CardActive, DeviceIndex, 0, {}});
}
void TMainForm::SCCardValid(TObject*, int32_t DeviceIndex) {
  SCEvent({TEventKind::CardValid, DeviceIndex, 0, {}});
}
void TMainForm::SCCardInvalid(TObject*, int32_t DeviceIndex) {
  SCEvent({TEventKind::CardInvalid, DeviceIndex, 0, {}});
}
void TMainForm::SCCardWait(TObject*, int32_t DeviceIndex) {
  SCEvent({TEventKind::CardWait, DeviceIndex, 0, {}});
}
void TMainForm::SCCardLock(TObject*, int32_t DeviceIndex, int32_t TaskIndex) {
  SCEvent({TEventKind::CardLock, DeviceIndex, TaskIndex, {}});
}
void TMainForm::SCDeviceError(TObject*, int32_t DeviceIndex) {
  SCEvent({TEventKind::DeviceError, DeviceIndex, 0, {}});
}
void TMainForm::SCDeviceSearch(TObject*, int32_t Port, int32_t Progress) {
  SCEvent({TEventKind::DeviceSearch, Port, Progress, {}});
}
void TMainForm::SCProgress(TObject*, int32_t DeviceIndex, int32_t Progress) {
  SCEvent({TEventKind::Progress, DeviceIndex, Progress, {}});
}
void TMainForm::SCCardInfoChange(TObject*) {
  SCEvent({TEventKind::CardInfoChange, 0, 0, {}});
}
void TMainForm::SCTaskListChange(TObject*) {
  SCEvent({TEventKind::TaskListChange, 0, 0, {}});
}
void TMainForm::SCDeviceListChange(TObject*) {
  SCEvent({TEventKind::DeviceListChange, 0, 0, {}});
}
