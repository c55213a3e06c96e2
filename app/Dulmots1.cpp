#include "app/Dulmots1.h"

#include "app/DataPane.h"
#include "app/MessageLog.h"
#include "app/PaneText.h"
#include "core/CommandTree.h"
#include "core/EventBinding.h"
#include "core/Exchange.h"
#include "core/Replies.h"
#include "platform/Finally.h"
#include "textconv/MyStr.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidgetItem>

#include <algorithm>
#include <utility>

namespace {

constexpr int WindowWidth = 591;
constexpr int WindowHeight = 372;
constexpr int TimerInterval = 500;
// HexToBytes stores up to this many bytes from the offset it is given: a
// request read into the transfer buffer crosses its end by at most that.
constexpr std::size_t HexLineRoom = 128;
static_assert(TSmartCard::LibrarySlack >= HexLineRoom);

QString Latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString Dec(int32_t value) {
  return Latin1(IntToDecStr(value, 0));
}

std::string ToShort(const QString& text) {
  return PaneLine(text, 0, static_cast<int>(text.size()));
}

// A count label sizes itself to its caption, growing to the right from its
// place in the layout.
void ShowCount(QLabel* label, int32_t count) {
  label->setText(QStringLiteral("Len: ") + Dec(count));
  const int width = label->sizeHint().width();
  if (width > label->width())
    label->resize(width, label->height());
}

} // namespace

TForm1::TForm1(TComponent* AOwner) : QWidget(nullptr), TComponent(AOwner) {
  Name = "Form1";
  // The window and its controls, from the stored layout.
  setupUi(this);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(WindowWidth, WindowHeight);
  setWindowTitle(QString());

  // Where the layout's fonts are not installed, the nearest metric matches.
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
  QFont::insertSubstitutions(QStringLiteral("Courier New"),
                             {QStringLiteral("Liberation Mono"), QStringLiteral("Cousine")});
  QFont windowFont(QStringLiteral("MS Sans Serif"));
  windowFont.setStyleHint(QFont::SansSerif);
  windowFont.setPixelSize(13);
  windowFont.setBold(true);
  setFont(windowFont);
  QFont paneFont(QStringLiteral("Courier New"));
  paneFont.setStyleHint(QFont::TypeWriter);
  paneFont.setFixedPitch(true);
  paneFont.setPixelSize(13);
  paneFont.setBold(false);
  MemoOut->setFont(paneFont);
  MemoIn->setFont(paneFont);
  // The input pane wraps at word boundaries only; a word wider than the
  // pane stays whole.
  MemoIn->setWordWrapMode(QTextOption::WordWrap);
  MemoMsg->setWordWrapMode(QTextOption::NoWrap);
  MemoOut->setWordWrapMode(QTextOption::NoWrap);
  FPaneIn = new TDataPane(MemoIn, FHexIn, InTextBufferSize);
  FPaneOut = new TDataPane(MemoOut, FHexOut, OutTextBufferSize);
  FLog = new TMessageLog(MemoMsg);
  // A focused button is pressed by Enter as well as by Space.
  ButExe->installEventFilter(this);
  BitBtn1->installEventFilter(this);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(TimerInterval);
  Timer1->setTimerType(Qt::PreciseTimer); // never sooner than the interval
  Timer1->start();
  PopupMenu1 = new TPopupMenu(this); // owned by the window as a component
  PopupMenu1->Name = "PopupMenu1";
  BindControls();

  CreateCard();
  // Every control exists now: the component may fill its menu.
  SC->SetConfigPopupMenu(PopupMenu1);
  Guarded([this] { FormCreate(this); });
}

TForm1::~TForm1() {
  FlushLog();
  Guarded([this] { FormDestroy(this); });
  // The component base then destroys SC (which deactivates) and the menu,
  // and the widget base the controls.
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
    // own clean-up; the remaining controls go with the window.
    FRecording.Stop();
    delete std::exchange(SC, nullptr);
    Guarded([this] { FormDestroy(this); });
    throw;
  }
}

void TForm1::BindControls() {
  Outline1->OnClick = [this] { Guarded([this] { Outline1Click(Outline1); }); };
  Outline1->OnDblClick = [this] { Guarded([this] { Outline1DblClick(Outline1); }); };
  connect(ButExe, &QPushButton::clicked, this,
          [this] { Guarded([this] { ButExeClick(ButExe); }); });
  connect(BitBtn1, &QPushButton::clicked, this,
          [this] { Guarded([this] { BitBtn1Click(BitBtn1); }); });
  connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(Timer1); }); });
  // The box is the repeat's switch, whoever checks or unchecks it.
  connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) { FRepeat.SetOn(on); });
  connect(CheckHexIn, &QCheckBox::toggled, this,
          [this] { Guarded([this] { CheckHexInClick(CheckHexIn); }); });
  connect(CheckHexOut, &QCheckBox::toggled, this,
          [this] { Guarded([this] { CheckHexOutClick(CheckHexOut); }); });
  // A pane's own changes of its text come with a direct call of its
  // change handler; the user's edits come here.
  connect(MemoIn, &QPlainTextEdit::textChanged, this, [this] {
    if (!FPaneIn->Quiet())
      Guarded([this] { MemoInChange(MemoIn); });
  });
  // The log's own lines were counted as they came (AddMessage); what the
  // user types into the log is counted here.
  connect(MemoMsg, &QPlainTextEdit::textChanged, this, [this] {
    if (!FLog->Flushing())
      Guarded([this] { MemoInChange(MemoMsg); });
  });
  connect(MemoOut, &QPlainTextEdit::textChanged, this, [this] {
    if (!FPaneOut->Quiet())
      Guarded([this] { MemoOutChange(MemoOut); });
  });
}

bool TForm1::event(QEvent* e) {
  const bool result = QWidget::event(e);
  if (e->type() == QEvent::WindowActivate)
    Guarded([this] { FormActivate(this); });
  else if (e->type() == QEvent::WindowDeactivate && FRepeat.ReportsOpen() > 0)
    FReturnFromReport = true; // the error box has taken the activation
  return result;
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
  if ((watched == ButExe || watched == BitBtn1) && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      static_cast<QPushButton*>(watched)->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

// Window ---------------------------------------------------------------------

void TForm1::FormCreate(QObject*) {
  setWindowTitle(QString::fromLatin1(Application->Title.c_str()));
  FReplyList = std::make_unique<TStringList>();
  SC->SetActive(true); // active already: nothing is sent
}

bool TForm1::FinishRecording() {
  Guarded([this] { FRecording.Finish(); });
  return !FRecording.Failed();
}

void TForm1::FormDestroy(QObject*) {
  Timer1->stop();
  FReplyList.reset();
}

void TForm1::BitBtn1Click(QObject* Sender) {
  auto* button = qobject_cast<QWidget*>(Sender);
  if (button == nullptr)
    button = BitBtn1;
  const QPoint at = button->mapToGlobal(QPoint(20, 20));
  PopupMenu1->Popup(at.x(), at.y());
}

// Command execution ------------------------------------------------------------

void TForm1::ButExeClick(QObject*) {
  // Its own transfer buffer, zero-filled, for each execution.
  TExchange exchange;
  FPending.Begin();
  ButExe->setText(Latin1(FPending.Caption()));
  // The library call blocks the window: the caption is painted now, and
  // the busy cursor shows until the call is over.
  ButExe->repaint();
  const TCursor cursor = Screen->Cursor();
  Screen->SetCursor(crHourGlass);
  Finally done([this, cursor] {
    Screen->SetCursor(cursor);
    FPending.End();
    ButExe->setText(Latin1(FPending.Caption()));
  });

  const int32_t requestLength = FPaneIn->ReadBytes(exchange.Buffer(), TransferSize);
  const std::string command = ToShort(Edit1->text());
  const TOutcome reply = exchange.Send(*SC, command, requestLength);
  if (reply.failed)
    std::rethrow_exception(reply.error); // to the error box, as it was raised

  // The pane keeps the reply's bytes while it shows them unedited, so that
  // the switch to hex shows those behind a zero byte too.
  FPaneOut->ShowBytes(reply.bytes, static_cast<int32_t>(reply.length));
  MemoOutChange(MemoOut);
  // What the reply's status word means, where it ends in one (ASCII).
  MemoOut->setToolTip(QString::fromLatin1(ReplyStatusText(command, reply.bytes, reply.length)));
}

void TForm1::Timer1Timer(QObject*) {
  Timer1->stop();
  Finally rearm([this] { Timer1->start(); });
  FRecording.ReportFailure(); // once, in the error box
  if (!FRepeat.TickRuns())
    return;
  try {
    ButExeClick(this);
  } catch (...) {
    FRepeat.RunFailed();
    CheckBox1->setChecked(FRepeat.On());
    throw;
  }
}

void TForm1::Outline1DblClick(QObject* Sender) {
  CheckBox1->setChecked(false);
  ButExeClick(Sender);
}

// Command tree -----------------------------------------------------------------

void TForm1::FormActivate(QObject*) {
  QCoreApplication::processEvents();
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

QTreeWidgetItem* TForm1::OutlineItem(int number) const {
  if (number < 1 || number > OutlineItemCount())
    return nullptr;
  return FItems[static_cast<std::size_t>(number - 1)];
}

void TForm1::RebuildItemIndex() {
  FItems.clear();
  std::vector<QTreeWidgetItem*> pending;
  for (int i = Outline1->topLevelItemCount() - 1; i >= 0; --i)
    pending.push_back(Outline1->topLevelItem(i));
  while (!pending.empty()) {
    QTreeWidgetItem* item = pending.back();
    pending.pop_back();
    FItems.push_back(item);
    for (int i = item->childCount() - 1; i >= 0; --i)
      pending.push_back(item->child(i));
  }
}

void TForm1::FillCommandTree() {
  if (FFilling)
    return;
  FFilling = true;
  Finally done([this] { FFilling = false; });
  // A fill that follows a failed one starts afresh.
  Outline1->clear();
  FItems.clear();
  // The walk goes in the order of the item numbering, so FItems grows at
  // its end only. A tree deeper than a command can name ends it with an
  // error, as a failing query does.
  TOutlineFill fill(*Outline1, FItems);
  try {
    WalkCommandTree(*SC, FReplyList.get(), fill);
  } catch (...) {
    // The items added so far stay; number them all.
    RebuildItemIndex();
    throw;
  }
}

void TForm1::Outline1Click(QObject*) {
  CheckBox1->setChecked(false);
  QTreeWidgetItem* item = Outline1->currentItem();
  if (item == nullptr)
    throw Exception("Invalid outline index");
  Edit1->setText(TOutline::ItemPath(item) + QLatin1Char(','));
}

// Data panes -------------------------------------------------------------------

void TForm1::CheckHexInClick(QObject*) {
  if (CheckHexIn->isChecked())
    RadioHexIClick(CheckHexIn);
  else
    RadioTextIClick(CheckHexIn);
}

void TForm1::CheckHexOutClick(QObject*) {
  if (CheckHexOut->isChecked())
    RadioHexOClick(CheckHexOut);
  else
    RadioTextOClick(CheckHexOut);
}

void TForm1::RadioHexIClick(QObject*) {
  if (FPaneIn->SwitchToHex())
    MemoInChange(MemoIn);
}
void TForm1::RadioTextIClick(QObject*) {
  if (FPaneIn->SwitchToText())
    MemoInChange(MemoIn);
}
void TForm1::RadioHexOClick(QObject*) {
  if (FPaneOut->SwitchToHex())
    MemoOutChange(MemoOut);
}
void TForm1::RadioTextOClick(QObject*) {
  if (FPaneOut->SwitchToText())
    MemoOutChange(MemoOut);
}

void TForm1::MemoInChange(QObject*) {
  // The log's lines land here too; the pane counts again only once it has
  // changed.
  FLenIn = FPaneIn->ByteCount();
  ShowCount(LenIn, FLenIn);
}

void TForm1::MemoOutChange(QObject*) {
  FLenOut = FPaneOut->ByteCount();
  ShowCount(LenOut, FLenOut);
}

// Event log and progress -------------------------------------------------------

void TForm1::AddMessage(const std::string& line) {
  // The line reaches MemoMsg with the others of its burst, in one edit; its
  // change notification, the recount of the input pane, comes now.
  FLog->Append(Latin1(line));
  Guarded([this] { MemoInChange(MemoMsg); });
}

void TForm1::FlushLog() {
  FLog->Flush();
}

void TForm1::SCEvent(const TCardEventInfo& Event) {
  if (Event.kind == TEventKind::Progress)
    Gauge1->setValue(std::clamp(Event.value, Gauge1->minimum(), Gauge1->maximum()));
  else
    AddMessage(EventLogText(Event));
}

void TForm1::SCCardDetect(TObject*, int32_t DeviceIndex) {
  SCEvent({TEventKind::CardDetect, DeviceIndex, 0, {}});
}
void TForm1::SCCardActive(TObject*, int32_t DeviceIndex) {
  SCEvent({TEventKind::CardActive, DeviceIndex, 0, {}});
}
void TForm1::SCCardValid(TObject*, int32_t DeviceIndex) {
  SCEvent({TEventKind::CardValid, DeviceIndex, 0, {}});
}
void TForm1::SCCardInvalid(TObject*, int32_t DeviceIndex) {
  SCEvent({TEventKind::CardInvalid, DeviceIndex, 0, {}});
}
void TForm1::SCCardWait(TObject*, int32_t DeviceIndex) {
  SCEvent({TEventKind::CardWait, DeviceIndex, 0, {}});
}
void TForm1::SCCardLock(TObject*, int32_t DeviceIndex, int32_t TaskIndex) {
  SCEvent({TEventKind::CardLock, DeviceIndex, TaskIndex, {}});
}
void TForm1::SCDeviceError(TObject*, int32_t DeviceIndex) {
  SCEvent({TEventKind::DeviceError, DeviceIndex, 0, {}});
}
void TForm1::SCDeviceSearch(TObject*, int32_t Port, int32_t Progress) {
  SCEvent({TEventKind::DeviceSearch, Port, Progress, {}});
}
void TForm1::SCProgress(TObject*, int32_t DeviceIndex, int32_t Progress) {
  SCEvent({TEventKind::Progress, DeviceIndex, Progress, {}});
}
void TForm1::SCCardInfoChange(TObject*) {
  SCEvent({TEventKind::CardInfoChange, 0, 0, {}});
}
void TForm1::SCTaskListChange(TObject*) {
  SCEvent({TEventKind::TaskListChange, 0, 0, {}});
}
void TForm1::SCDeviceListChange(TObject*) {
  SCEvent({TEventKind::DeviceListChange, 0, 0, {}});
}
