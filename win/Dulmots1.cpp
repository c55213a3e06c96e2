#include "win/Dulmots1.h"

#include "core/CommandTree.h"
#include "core/EventBinding.h"
#include "core/Exchange.h"
#include "platform/Finally.h"
#include "textconv/MyStr.h"
#include "win/DataPane.h"
#include "win/Gauge.h"
#include "win/MessageLog.h"
#include "win/Outline.h"

#include <utility>

namespace {

// HexToBytes stores up to this many bytes from the offset it is given: a
// request read into the transfer buffer crosses its end by at most that.
constexpr std::size_t HexLineRoom = 128;
static_assert(TSmartCard::LibrarySlack >= HexLineRoom);

} // namespace

TForm1::TForm1(TComponent* AOwner) : TComponent(AOwner) {
  Name = "Form1";
  // The window and its controls, from the stored layout.
  FWindow = std::make_unique<TFormWindow>(static_cast<TFormEvents&>(*this));
  FPaneIn = std::make_unique<TWinPane>(FWindow->Control(idMemoIn), FHexIn, InTextBufferSize);
  FPaneOut = std::make_unique<TWinPane>(FWindow->Control(idMemoOut), FHexOut, OutTextBufferSize);
  TFormWindow* window = FWindow.get();
  FLog =
      std::make_unique<TWinLog>(FWindow->Control(idMemoMsg), [window](std::function<void()> call) {
        window->Later(std::move(call));
      });
  FGauge = std::make_unique<TWinGauge>(FWindow->Control(idGauge1), FWindow->WindowFont());
  FOutline = std::make_unique<TWinOutline>(*FWindow, idOutline1);
  FOutline->OnClick = [this] { Guarded([this] { Outline1Click(this); }); };
  FOutline->OnDblClick = [this] { Guarded([this] { Outline1DblClick(this); }); };
  FWindow->StartTimer(TimerInterval);
  PopupMenu1 = new TPopupMenu(this); // owned by the window as a component
  PopupMenu1->Name = "PopupMenu1";

  CreateCard();
  // Every control exists now: the component may fill its menu.
  SC->SetConfigPopupMenu(PopupMenu1);
  Guarded([this] { FormCreate(this); });
}

TForm1::~TForm1() {
  FLog->Flush();
  Guarded([this] { FormDestroy(this); });
  // The recording ends before SC goes, and SC (it deactivates) while the
  // window still exists.
  FRecording.Stop();
  delete std::exchange(SC, nullptr);
}

void TForm1::CreateCard() {
  SC = new TSmartCard(this); // owned by the window as a component
  SC->Name = "SC";
  try {
    SC->SetActive(true);
    SC->SetAutoUnlock(true);
    BindEvents(*SC, [this](const TCardEventInfo& event) { SCEvent(event); });
    FRecording.Start(*SC, "Dulmot32 " DULMO_VERSION);
  } catch (...) {
    // Take down what was built: the component first, then the window's
    // own clean-up; the controls go with the window.
    FRecording.Stop();
    delete std::exchange(SC, nullptr);
    Guarded([this] { FormDestroy(this); });
    throw;
  }
}

// What the window reports ------------------------------------------------------

void TForm1::Clicked(TControlId id) {
  switch (id) {
  case idButExe:
    Guarded([this] { ButExeClick(this); });
    break;
  case idBitBtn1:
    Guarded([this] { BitBtn1Click(this); });
    break;
  case idCheckBox1:
    // The box is the repeat's switch.
    FRepeat.SetOn(FWindow->Checked(idCheckBox1));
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
  // A pane's own changes of its text come with a direct call of its change
  // handler; the user's edits come here.
  if (id == idMemoIn && !FPaneIn->Quiet()) {
    FPaneIn->Edited();
    Guarded([this] { MemoInChange(this); });
  } else if (id == idMemoOut && !FPaneOut->Quiet()) {
    FPaneOut->Edited();
    Guarded([this] { MemoOutChange(this); });
  } else if (id == idMemoMsg && !FLog->Flushing()) {
    // The log's own lines were counted as they came (AddMessage); what the
    // user types into the log is counted here.
    Guarded([this] { MemoInChange(this); });
  }
}

void TForm1::Activated() {
  Guarded([this] { FormActivate(this); });
}

void TForm1::Deactivated() {
  if (FRepeat.ReportsOpen() > 0)
    FReturnFromReport = true; // the error box has taken the activation
}

void TForm1::TimerTick() {
  Guarded([this] { Timer1Timer(this); });
}

void TForm1::SetRepeat(bool on) {
  FWindow->SetChecked(idCheckBox1, on);
  FRepeat.SetOn(on);
}

// Window -------------------------------------------------------------------------

bool TForm1::FinishRecording() {
  Guarded([this] { FRecording.Finish(); });
  return !FRecording.Failed();
}

void TForm1::FormCreate(TObject*) {
  FWindow->SetCaption(Application->Title);
  FReplyList = std::make_unique<TStringList>();
  SC->SetActive(true); // active already: nothing is sent
}

void TForm1::FormDestroy(TObject*) {
  FWindow->StopTimer();
  FReplyList.reset();
}

void TForm1::BitBtn1Click(TObject*) {
  int x = 20;
  int y = 20;
  FWindow->ClientToScreen(idBitBtn1, x, y);
  PopupMenu1->Popup(x, y);
}

// Command execution ----------------------------------------------------------------

void TForm1::ButExeClick(TObject*) {
  // Its own transfer buffer, zero-filled, for each execution.
  TExchange exchange;
  FPending.Begin();
  FWindow->SetText(idButExe, FPending.Caption());
  // The library call blocks the window: the caption is painted now, and the
  // busy cursor shows until the call is over.
  FWindow->Repaint(idButExe);
  const TCursor cursor = Screen->Cursor();
  Screen->SetCursor(crHourGlass);
  Finally done([this, cursor] {
    Screen->SetCursor(cursor);
    FPending.End();
    FWindow->SetText(idButExe, FPending.Caption());
  });

  const int32_t requestLength = FPaneIn->ReadBytes(exchange.Buffer(), TransferSize);
  std::string command = FWindow->Text(idEdit1);
  if (command.size() > ShortTextMax)
    command.resize(ShortTextMax);
  const TOutcome reply = exchange.Send(*SC, command, requestLength);
  if (reply.failed)
    std::rethrow_exception(reply.error); // to the error box, as it was raised

  // The pane keeps the reply's bytes while it shows them unedited, so that
  // the switch to hex shows those behind a zero byte too.
  FPaneOut->ShowBytes(reply.bytes, static_cast<int32_t>(reply.length));
  MemoOutChange(this);
}

void TForm1::Timer1Timer(TObject*) {
  FWindow->StopTimer();
  Finally rearm([this] { FWindow->StartTimer(TimerInterval); });
  FRecording.ReportFailure(); // once, in the error box
  if (!FRepeat.TickRuns())
    return;
  try {
    ButExeClick(this);
  } catch (...) {
    FRepeat.RunFailed();
    FWindow->SetChecked(idCheckBox1, FRepeat.On());
    throw;
  }
}

void TForm1::Outline1DblClick(TObject* Sender) {
  SetRepeat(false);
  ButExeClick(Sender);
}

// Command tree ---------------------------------------------------------------------

void TForm1::FormActivate(TObject*) {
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

void TForm1::FillCommandTree() {
  if (FFilling)
    return;
  FFilling = true;
  Finally done([this] { FFilling = false; });
  // A fill that follows a failed one starts afresh; what a failing walk
  // added stays.
  FOutline->Clear();
  TWinOutlineFill fill(*FOutline);
  WalkCommandTree(*SC, FReplyList.get(), fill);
}

void TForm1::Outline1Click(TObject*) {
  SetRepeat(false);
  TTreeNode item = FOutline->Selected();
  if (item == nullptr)
    throw Exception("Invalid outline index");
  FWindow->SetText(idEdit1, FOutline->ItemPath(item) + ",");
}

// Data panes -----------------------------------------------------------------------

void TForm1::CheckHexInClick(TObject*) {
  const bool changed =
      FWindow->Checked(idCheckHexIn) ? FPaneIn->SwitchToHex() : FPaneIn->SwitchToText();
  if (changed)
    MemoInChange(this);
}

void TForm1::CheckHexOutClick(TObject*) {
  const bool changed =
      FWindow->Checked(idCheckHexOut) ? FPaneOut->SwitchToHex() : FPaneOut->SwitchToText();
  if (changed)
    MemoOutChange(this);
}

void TForm1::ShowCount(TControlId label, int32_t count) {
  // A count label sizes itself to its caption, growing to the right from
  // its place in the layout.
  FWindow->SetText(label, "Len: " + IntToDecStr(count, 0));
  FWindow->FitLabel(label);
}

void TForm1::MemoInChange(TObject*) {
  // The log's lines land here too; the pane counts again only once it has
  // changed.
  FLenIn = FPaneIn->ByteCount();
  ShowCount(idLenIn, FLenIn);
}

void TForm1::MemoOutChange(TObject*) {
  FLenOut = FPaneOut->ByteCount();
  ShowCount(idLenOut, FLenOut);
}

// Event log and progress -----------------------------------------------------------

void TForm1::AddMessage(const std::string& line) {
  // The line reaches MemoMsg with the others of its burst, in one edit; its
  // change notification, the recount of the input pane, comes now.
  FLog->Append(line);
  Guarded([this] { MemoInChange(this); });
}

void TForm1::SCEvent(const TCardEventInfo& Event) {
  if (Event.kind == TEventKind::Progress)
    FGauge->SetProgress(Event.value);
  else
    AddMessage(EventLogText(Event));
}
