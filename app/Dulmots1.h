// The main window of the test tool on Qt: the widgets of the stored layout
// (Dulmots1.ui) wired to the window's rules (core/MainForm.h), whose
// handlers they call and whose view (core/FormView.h) they are. Nothing
// here decides; it shows what the rules say and reports what the user does.
#pragma once

#include "core/FormView.h"
#include "core/MainForm.h"
#include "platform/Classes.h"
#include "ui_Dulmots1.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QTreeWidgetItem;
class TDataPane;
class TMessageLog;

class TForm1 : public QWidget, private TFormView, public TMainForm, public Ui_TForm1 {
public:
  // Builds the window, its controls and SC, activating SC on the way. An
  // activation error leaves the constructor after SC and then the half-built
  // window have been taken down (FormDestroy included).
  explicit TForm1(TComponent* AOwner);
  ~TForm1() override;

  QTimer* Timer1 = nullptr;

  // Tree item by its pre-order number, 1 .. OutlineItemCount(); null
  // outside.
  QTreeWidgetItem* OutlineItem(int number) const { return Outline1->Item(number); }
  int OutlineItemCount() const { return Outline1->ItemCount(); }

protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BindControls();
  void UnbindControls();

  // TFormView: the widgets.
  TPaneView& Pane(TPaneId pane) override;
  TLogView& Log() override;
  TOutlineView& Outline() override { return *Outline1; }
  void SetCaption(const std::string& text) override { setWindowTitle(Latin1(text)); }
  void SetExecuteCaption(const std::string& text) override { ButExe->setText(Latin1(text)); }
  void PaintExecute() override { ButExe->repaint(); }
  std::string CommandLine() const override;
  void SetCommandLine(const std::string& text) override { Edit1->setText(Latin1(text)); }
  void SetRepeatChecked(bool checked) override { CheckBox1->setChecked(checked); }
  bool HexChecked(TPaneId pane) const override;
  void SetCountCaption(TPaneId pane, const std::string& text) override;
  void SetReplyToolTip(const std::string& text) override { MemoOut->setToolTip(Latin1(text)); }
  void SetGauge(int32_t value) override { Gauge1->setValue(value); }
  void EnableTimer(bool enabled) override;
  void ConfigMenuPoint(int& x, int& y) const override;
  void ProcessEvents() override;
  void Later(std::function<void()> call) override;

  static QString Latin1(const std::string& text);

  TDataPane* FPaneIn = nullptr;      // MemoIn's view; owned by MemoIn
  TDataPane* FPaneOut = nullptr;     // MemoOut's view; owned by MemoOut
  std::unique_ptr<TMessageLog> FLog; // MemoMsg's view
};
