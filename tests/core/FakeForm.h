// The main window's rules over a fake view: controls that keep what they
// are told, as a toolkit's would, and report their changes as a toolkit's
// do. A text control holds its text as the windows' controls read it (each
// line break CR LF) and reports every change of its text at once; the
// event loop's later calls wait until the test runs them.
#pragma once

#include "core/FormView.h"
#include "core/MainForm.h"

#include <functional>
#include <string>
#include <vector>

class TFakePane : public TPaneView {
public:
  std::string text;       // as the control holds it: CR LF between lines
  std::size_t wrapAt = 0; // shows each line in pieces of this many characters; 0: no wrap
  std::function<void()> changed;
  mutable int reads = 0; // of its shown lines

  // The user types text over the whole pane (CR LF or '\n' between lines).
  void Type(const std::string& typed);

  std::string Bytes() const override { return text; }
  void ShownLines(const std::function<bool(const std::string& line)>& visit) const override;
  void SetText(const std::string& lines) override;
};

class TFakeLog : public TLogView {
public:
  std::vector<std::string> edits; // each AppendLines, lines joined by '\n'
  std::function<void()> changed;

  std::vector<std::string> Lines() const;
  void AppendLines(const std::string& lines) override;
};

// A tree's items by their paths: as they were added, and by their number
// (the order in which they were walked); the selected one by its number.
class TFakeOutline : public TOutlineView {
public:
  std::vector<std::string> added;
  std::vector<std::string> numbered;
  int selected = -1; // from 0
  int clears = 0;
  std::vector<bool> fillsEnded; // complete, for each fill
  std::function<void()> onAdded;

  void Clear() override;
  void Added(const TTreeItem* parent, const TTreeItem& item) override;
  void Walked(const TTreeItem& item, bool /*leaf*/) override { numbered.push_back(item.path); }
  void FillEnded(bool complete) override { fillsEnded.push_back(complete); }
  bool SelectedPath(std::string& path) const override;
};

class TFakeView : public TFormView {
public:
  TFakePane paneIn;
  TFakePane paneOut;
  TFakeLog log;
  TFakeOutline outline;
  std::string caption;
  std::string executeCaption;
  std::vector<std::string> painted; // the Execute caption at each PaintExecute
  std::string commandLine;
  bool repeatChecked = false;
  bool hexChecked[2] = {false, false};
  std::string countCaption[2] = {"Len", "Len"};
  int countsShown[2] = {0, 0};
  std::string toolTip;
  int32_t gauge = 0;
  std::vector<bool> timer; // each EnableTimer
  int processEvents = 0;
  std::vector<std::function<void()>> later;

  // Runs the calls the event loop holds, those they add too.
  void RunLater();

  TPaneView& Pane(TPaneId pane) override { return pane == TPaneId::In ? paneIn : paneOut; }
  TLogView& Log() override { return log; }
  TOutlineView& Outline() override { return outline; }
  void SetCaption(const std::string& text) override { caption = text; }
  void SetExecuteCaption(const std::string& text) override { executeCaption = text; }
  void PaintExecute() override { painted.push_back(executeCaption); }
  std::string CommandLine() const override { return commandLine; }
  void SetCommandLine(const std::string& text) override { commandLine = text; }
  void SetRepeatChecked(bool checked) override { repeatChecked = checked; }
  bool HexChecked(TPaneId pane) const override { return hexChecked[Index(pane)]; }
  void SetCountCaption(TPaneId pane, const std::string& text) override;
  void SetReplyToolTip(const std::string& text) override { toolTip = text; }
  void SetGauge(int32_t value) override { gauge = value; }
  void EnableTimer(bool enabled) override;
  void ConfigMenuPoint(int& x, int& y) const override;
  void ProcessEvents() override { ++processEvents; }
  void Later(std::function<void()> call) override { later.push_back(std::move(call)); }

  static int Index(TPaneId pane) { return pane == TPaneId::In ? 0 : 1; }
  // Timer1 stopped by any window so far, also by one whose building failed.
  static inline int TimersStopped = 0;
};

// The rules over the fake view, started as a window starts them; the user's
// acts as a window reports them.
class TTestForm : public TFakeView, public TMainForm {
public:
  explicit TTestForm(TComponent* owner = nullptr);
  ~TTestForm() override { Stop(); }
  // The window being built, while its constructor runs.
  static inline TTestForm* Building = nullptr;

  // The window closes: the rules' shut-down, the fake controls kept.
  void Shutdown() { Stop(); }

  // The user checks or unchecks a box (a check box reports its new state).
  void CheckHex(TPaneId pane, bool on);
  void CheckRepeat(bool on);
  // The user sets the command line and clicks Execute.
  void Execute(const std::string& command);
  void Tick() {
    Guarded([this] { Timer1Timer(this); });
  }
  void Activate() {
    Guarded([this] { FormActivate(this); });
  }
  // The user clicks the tree's item of that walk index (-1: none).
  void ClickItem(int index);
};

#include "tests/support/PlatformScope.h"
#include "tests/support/RecordingLibrary.h"

#include <gtest/gtest.h>

#include <memory>

// A fresh window over the recording library for each test; what the error
// box would show is kept, and whileBoxOpen runs while it is "open" (as a
// modal box, it lets other handlers run meanwhile).
class MainFormTest : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // The window, built with dir as the current directory (the component
  // looks for its library there).
  static std::unique_ptr<TTestForm> Make(const std::string& dir);

  RecordingLibrary Fake;
  std::vector<std::string> Errors;
  std::function<void()> WhileBoxOpen;
  std::unique_ptr<TTestForm> Form;
  PlatformScope Platform;
};
