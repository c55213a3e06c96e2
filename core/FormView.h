// What the main window's rules (core/MainForm.h) ask of a toolkit: the
// window's controls, each written and read through a few calls. A toolkit
// implements these with its widgets only and reports what the user does to
// the rules; every decision is the rules'.
//
// Texts are 8-bit: one byte a character of the platform's 8-bit character
// set (Latin-1), as the library's. A text handed to a control ends its
// lines with '\n'; a text read from one gives each line break as CR LF.
#pragma once

#include "core/CommandTree.h"

#include <cstdint>
#include <functional>
#include <string>

// The two data panes: MemoIn (the request) and MemoOut (the reply).
enum class TPaneId { In, Out };

// A data pane's multi-line text control.
class TPaneView {
public:
  virtual ~TPaneView() = default;
  // The whole text as bytes, each line break CR LF.
  virtual std::string Bytes() const = 0;
  // The length of Bytes(), for a control that knows it without the copy.
  virtual int32_t TextLength() const { return static_cast<int32_t>(Bytes().size()); }
  // Calls visit for each line as the control shows it (a line that it wraps
  // as the pieces it shows), given as its first 255 characters, until visit
  // returns false.
  virtual void ShownLines(const std::function<bool(const std::string& line)>& visit) const = 0;
  // Replaces the whole text. The control reports the change as any other
  // (TMainForm::TextChanged); the pane knows it for its own.
  virtual void SetText(const std::string& text) = 0;
};

// The message log's text control.
class TLogView {
public:
  virtual ~TLogView() = default;
  // Appends lines (joined by '\n') as the log's new last lines, in one
  // edit; the view follows the end while it showed the end.
  virtual void AppendLines(const std::string& lines) = 0;
};

// The command tree: filled as the server's tree is walked (the visitor's
// calls), and read for the selected item.
class TOutlineView : public TTreeVisitor {
public:
  // Removes every item.
  virtual void Clear() = 0;
  // The walk has ended: returned (complete), or failed with what it added.
  virtual void FillEnded(bool /*complete*/) {}
  // The selected item's path (its text and those of its ancestors,
  // top-level first, joined by ','); false when no item is selected.
  virtual bool SelectedPath(std::string& path) const = 0;
};

// The main window's controls.
class TFormView {
public:
  virtual ~TFormView() = default;

  virtual TPaneView& Pane(TPaneId pane) = 0;
  virtual TLogView& Log() = 0;
  virtual TOutlineView& Outline() = 0;

  // The window's caption.
  virtual void SetCaption(const std::string& text) = 0;
  // ButExe's caption; PaintExecute puts it on the screen now, before the
  // thread blocks in a library call.
  virtual void SetExecuteCaption(const std::string& text) = 0;
  virtual void PaintExecute() = 0;
  // Edit1, the command line.
  virtual std::string CommandLine() const = 0;
  virtual void SetCommandLine(const std::string& text) = 0;
  // "Rpt. Exec." (CheckBox1) set by the window: reports no click.
  virtual void SetRepeatChecked(bool checked) = 0;
  // The "hex" box of a pane (CheckHexIn, CheckHexOut).
  virtual bool HexChecked(TPaneId pane) const = 0;
  // A pane's count label (LenIn, LenOut); it widens to its caption, from
  // its place to the right, never narrower than laid out.
  virtual void SetCountCaption(TPaneId pane, const std::string& text) = 0;
  // MemoOut's tooltip; empty: none.
  virtual void SetReplyToolTip(const std::string& text) = 0;
  // Gauge1's value, 0 to 100.
  virtual void SetGauge(int32_t value) = 0;
  // Timer1 on (its interval, TimerInterval, anew) or off.
  virtual void EnableTimer(bool enabled) = 0;
  // Where the Config menu opens: the point (20, 20) of BitBtn1's client
  // area, in screen coordinates.
  virtual void ConfigMenuPoint(int& x, int& y) const = 0;
  // Handles the toolkit's own waiting events (paints, input) before the
  // platform's messages are processed; nothing where those are the same.
  virtual void ProcessEvents() {}
  // Runs call from the event loop, after what already waits there.
  virtual void Later(std::function<void()> call) = 0;
};
