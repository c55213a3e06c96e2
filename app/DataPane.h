// A data pane of the main window: a text control that holds bytes, shown
// either as text (one character a byte, CR LF as a line break) or as hex
// lines of 8 bytes. The pane converts its content when it switches view,
// reads its bytes for a request, shows the bytes of a reply and counts its
// bytes in the view it is in.
#pragma once

#include <QObject>

#include <cstdint>
#include <vector>

class QEvent;
class QPlainTextEdit;

class TDataPane : public QObject {
public:
  // A pane over edit, which owns it. hex is the window's flag of the pane's
  // view: the pane is its only writer. The switch to text rebuilds the
  // bytes in a buffer of textBufferSize bytes, so that at most
  // textBufferSize - 1 of them come back as text.
  TDataPane(QPlainTextEdit* edit, bool& hex, int32_t textBufferSize);

  QPlainTextEdit* Edit() const { return FEdit; }
  bool Hex() const { return FHex; }
  // The pane sets its text itself: its change notification is no edit of
  // the user's, and the window's change handler is called by the caller.
  bool Quiet() const { return FQuiet; }

  // Switch the view and convert the content. False when the pane did not
  // change (it was in that view already, or it is empty and goes to hex);
  // otherwise the pane holds its new content and wants its recount.
  bool SwitchToHex();
  bool SwitchToText();

  // The pane's bytes in its view into dest, which holds capacity bytes and
  // the 128 that a hex line crossing the end may store behind them. Text
  // gives at most capacity - 1 bytes, hex lines at most capacity. Returns
  // the number of bytes.
  int32_t ReadBytes(uint8_t* dest, int32_t capacity) const;
  // Shows length bytes in the pane's view and keeps them until the pane is
  // edited, so that a switch of view shows them all, also those behind a
  // zero byte that ends the text view.
  void ShowBytes(const uint8_t* bytes, int32_t length);

  // Number of bytes in the pane's view: the text length (a line break
  // counts two) or the bytes its hex lines give. Counted again only after
  // the pane's text, view or line wrapping changed.
  int32_t ByteCount() { return FCountValid ? FCount : Recount(); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // The pane reads its lines as it shows them: wrapped, if it wraps.
  bool Wraps() const;
  void SetQuietly(const QString& text);
  int32_t Recount();

  QPlainTextEdit* FEdit;
  bool& FHex;
  const int32_t FTextBufferSize;
  bool FQuiet = false;
  bool FCountValid = false; // FCount matches the content, view and wrapping
  int32_t FCount = 0;
  std::vector<uint8_t> FShownBytes; // the bytes last shown, while FBytesKept
  bool FBytesKept = false;
};
