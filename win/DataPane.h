// A data pane of the window on Win32: a multi-line edit control that holds
// bytes, shown either as text (one 8-bit character a byte, a line break the
// two bytes CR LF, as the control stores it) or as hex lines of 8 bytes.
// The pane converts its content when it switches view, reads its bytes for
// a request, shows the bytes of a reply and counts its bytes in the view it
// is in. Lines are read as the control shows them: a line that the control
// wraps is read as the pieces it shows.
#pragma once

#include "win/FormWindow.h"

#include <cstdint>
#include <string>
#include <vector>

class TWinPane {
public:
  // A pane over edit. hex is the window's flag of the pane's view, which
  // the pane alone writes. The switch to text rebuilds the bytes in a
  // buffer of textBufferSize bytes, so that at most textBufferSize - 1 of
  // them come back as text.
  TWinPane(TWinHandle edit, bool& hex, int32_t textBufferSize);

  bool Hex() const { return FHex; }
  // The pane is setting its text itself: the change is not an edit, and
  // the caller runs the window's change handler.
  bool Quiet() const { return FQuiet; }
  // The text was changed from outside the pane (typed by the user, or
  // replaced by another program): the pane holds what it shows now.
  void Edited();

  // Switch the view and convert the content. False when the pane did not
  // change (it was in that view already, or it is empty and goes to hex);
  // otherwise it holds its new content and wants its recount.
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
  // the pane's text or view changed.
  int32_t ByteCount() { return FCountValid ? FCount : Recount(); }

  // The whole text, as the control holds it.
  std::string Text() const;

private:
  void SetQuietly(const std::string& text);
  int32_t Recount();

  TWinHandle FEdit;
  bool& FHex;
  const int32_t FTextBufferSize;
  bool FQuiet = false;
  bool FCountValid = false;
  int32_t FCount = 0;
  std::vector<uint8_t> FShownBytes; // the bytes last shown, while FBytesKept
  bool FBytesKept = false;
};

// Text as a multi-line edit control holds it: each '\n' becomes CR LF.
std::string WithCrLf(const std::string& text);
