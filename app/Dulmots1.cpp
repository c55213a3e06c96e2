#include "app/Dulmots1.h"

#include "app/DataPane.h"
#include "app/MessageLog.h"
#include "app/PaneText.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>

namespace {

constexpr int WindowWidth = 591;
constexpr int WindowHeight = 372;

} // namespace

TForm1::TForm1(TComponent* AOwner)
    : QWidget(nullptr), TMainForm(AOwner, static_cast<TFormView&>(*this)) {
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
  FPaneIn = new TDataPane(MemoIn);
  FPaneOut = new TDataPane(MemoOut);
  FLog = std::make_unique<TMessageLog>(MemoMsg);
  // A focused button is pressed by Enter as well as by Space.
  ButExe->installEventFilter(this);
  BitBtn1->installEventFilter(this);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(static_cast<int>(TimerInterval));
  Timer1->setTimerType(Qt::PreciseTimer); // never sooner than the interval
  BindControls();
  Start();
}

TForm1::~TForm1() {
  Stop();
  // The rules go before the widgets: nothing of a widget reaches them now.
  UnbindControls();
}

void TForm1::BindControls() {
  Outline1->OnClick = [this] { Guarded([this] { Outline1Click(this); }); };
  Outline1->OnDblClick = [this] { Guarded([this] { Outline1DblClick(this); }); };
  connect(ButExe, &QPushButton::clicked, this, [this] { Guarded([this] { ButExeClick(this); }); });
  connect(BitBtn1, &QPushButton::clicked, this,
          [this] { Guarded([this] { BitBtn1Click(this); }); });
  connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(this); }); });
  connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) { RepeatToggled(on); });
  connect(CheckHexIn, &QCheckBox::toggled, this,
          [this] { Guarded([this] { CheckHexInClick(this); }); });
  connect(CheckHexOut, &QCheckBox::toggled, this,
          [this] { Guarded([this] { CheckHexOutClick(this); }); });
  connect(MemoIn, &QPlainTextEdit::textChanged, this, [this] { TextChanged(TMemo::MemoIn); });
  connect(MemoOut, &QPlainTextEdit::textChanged, this, [this] { TextChanged(TMemo::MemoOut); });
  connect(MemoMsg, &QPlainTextEdit::textChanged, this, [this] { TextChanged(TMemo::MemoMsg); });
  FPaneIn->OnRewrapped = [this] { PaneRewrapped(TPaneId::In); };
  FPaneOut->OnRewrapped = [this] { PaneRewrapped(TPaneId::Out); };
}

void TForm1::UnbindControls() {
  Outline1->OnClick = nullptr;
  Outline1->OnDblClick = nullptr;
  FPaneIn->OnRewrapped = nullptr;
  FPaneOut->OnRewrapped = nullptr;
  for (const QObject* sender : std::initializer_list<const QObject*>{
           ButExe, BitBtn1, Timer1, CheckBox1, CheckHexIn, CheckHexOut, MemoIn, MemoOut, MemoMsg})
    disconnect(sender, nullptr, this, nullptr);
}

bool TForm1::event(QEvent* e) {
  const bool result = QWidget::event(e);
  if (e->type() == QEvent::WindowActivate)
    Guarded([this] { FormActivate(this); });
  else if (e->type() == QEvent::WindowDeactivate)
    FormDeactivated();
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

// The view --------------------------------------------------------------------

QString TForm1::Latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

TPaneView& TForm1::Pane(TPaneId pane) {
  return pane == TPaneId::In ? *FPaneIn : *FPaneOut;
}

TLogView& TForm1::Log() {
  return *FLog;
}

std::string TForm1::CommandLine() const {
  const QString text = Edit1->text();
  return PaneLine(text, 0, static_cast<int>(text.size()));
}

bool TForm1::HexChecked(TPaneId pane) const {
  return (pane == TPaneId::In ? CheckHexIn : CheckHexOut)->isChecked();
}

void TForm1::SetCountCaption(TPaneId pane, const std::string& text) {
  // The label grows to the right from its place in the layout.
  QLabel* label = pane == TPaneId::In ? LenIn : LenOut;
  label->setText(Latin1(text));
  const int width = label->sizeHint().width();
  if (width > label->width())
    label->resize(width, label->height());
}

void TForm1::EnableTimer(bool enabled) {
  if (enabled)
    Timer1->start();
  else
    Timer1->stop();
}

void TForm1::ConfigMenuPoint(int& x, int& y) const {
  const QPoint at = BitBtn1->mapToGlobal(QPoint(20, 20));
  x = at.x();
  y = at.y();
}

void TForm1::ProcessEvents() {
  QCoreApplication::processEvents();
}

void TForm1::Later(std::function<void()> call) {
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}
