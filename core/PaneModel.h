// A data pane of the main window: a text control (TPaneView) that holds
// bytes, shown either as text (one character a byte, a line break the two
// bytes CR LF) or as hex lines of 8 bytes. The model switches the view and
// converts the content, reads the bytes of a request, shows the bytes of a
// reply and counts its bytes in the view it is in.
#pragma once

#include "core/FormView.h"

#include <cstdint>
#include <vector>

// The switch to text rebuilds the bytes in a zero-filled buffer of this
// size: the input pane carries at most 32,767 bytes back into text, the
// output pane 32,768.
inline constexpr int32_t InTextBufferSize = 32768;
inline constexpr int32_t OutTextBufferSize = 32769;

class TPaneModel {
public:
  // A pane over view. hex is the window's flag of the pane's view, which
  // the model alone writes.
  TPaneModel(TPaneView& view, bool& hex, int32_t textBufferSize);

  bool Hex() const { return FHex; }
  // The model is setting the control's text: the change it reports is no
  // edit, and the model's caller recounts.
  bool Quiet() const { return FQuiet; }
  // The control reports a change of its text. True when it was an edit of
  // the user's (or another program's): the pane then holds what it shows
  // and wants its recount.
  bool Changed();
  // The control shows its lines anew (a wrapping pane got a new width):
  // the count is stale.
  void Rewrapped() { FCountValid = false; }

  // Switch the view and convert the content. False when the pane did not
  // change (it was in that view already, or it is empty and goes to hex);
  // otherwise it holds its new content and wants its recount.
  bool SwitchToHex();
  bool SwitchToText();

  // The pane's bytes in its view into dest, which holds capacity bytes and
  // the HexLineRoom that a hex line crossing the end may store behind
  // them. Text gives at most capacity - 1 bytes, hex lines at most
  // capacity. Returns the number of bytes.
  int32_t ReadBytes(uint8_t* dest, int32_t capacity) const;
  // Shows length bytes in the pane's view and keeps them until the pane is
  // edited, so that a switch of view shows them all, also those behind a
  // zero byte that ends the text view.
  void ShowBytes(const uint8_t* bytes, int32_t length);

  // Number of bytes in the pane's view: the text length (a line break
  // counts two) or the bytes its hex lines give. Counted again only after
  // the pane's text, view or line wrapping changed.
  int32_t ByteCount() { return FCountValid ? FCount : Recount(); }

private:
  void SetQuietly(const std::string& text);
  // The pane's hex lines read into dest from offset 0 until limit bytes are
  // there; the offset reached, which may cross the limit.
  int32_t ReadHexLines(uint8_t* dest, int32_t limit) const;
  int32_t Recount();

  TPaneView& FView;
  bool& FHex;
  const int32_t FTextBufferSize;
  bool FQuiet = false;
  bool FCountValid = false; // FCount matches the content, view and wrapping
  int32_t FCount = 0;
  std::vector<uint8_t> FShownBytes; // the bytes last shown, while FBytesKept
  bool FBytesKept = false;
};
