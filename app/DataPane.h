// A data pane's text control on Qt: a QPlainTextEdit read and written for
// the pane's model (core/PaneModel.h). Characters are bytes of the 8-bit
// (Latin-1) character set, a character beyond it '?'; a line break (a
// block's end, or a line separator from Shift+Enter) is CR LF. Lines are
// read as the edit shows them: a line that it wraps as the pieces it shows.
#pragma once

#include "core/FormView.h"

#include <QObject>

#include <functional>
#include <string>

class QEvent;
class QPlainTextEdit;

class TDataPane : public QObject, public TPaneView {
public:
  // A pane over edit, which owns it.
  explicit TDataPane(QPlainTextEdit* edit);

  QPlainTextEdit* Edit() const { return FEdit; }
  // Runs when the edit gets a new width, which changes how a wrapping pane
  // breaks its lines.
  std::function<void()> OnRewrapped;

  // TPaneView
  std::string Bytes() const override;
  int32_t TextLength() const override;
  void ShownLines(const std::function<bool(const std::string& line)>& visit) const override;
  void SetText(const std::string& text) override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // The pane reads its lines as it shows them: wrapped, if it wraps.
  bool Wraps() const;

  QPlainTextEdit* FEdit;
};
