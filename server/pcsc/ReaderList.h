// The readers PC/SC knows, read through a table of PC/SC calls (the real
// ones in the library's reader watcher, scripted ones in the tests), and
// the choice of the reader that card commands go to.
#pragma once

#include "server/pcsc/PcscCore.h"

#include "server/pcsc/Winscard.h"

#include <functional>
#include <string>
#include <vector>

namespace pcsc {

struct ReaderCalls {
  // SCardListReaders for all groups: names null asks for the size.
  std::function<LONG(SCARDCONTEXT context, char* names, DWORD* size)> listReaders;
  // SCardGetStatusChange.
  std::function<LONG(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count)>
      waitStates;
};

// The reader names in PC/SC's order; none is no error. A reader that comes
// between the size query and the reading makes the list longer than its
// buffer: it is then read again.
LONG ListReaders(const ReaderCalls& calls, SCARDCONTEXT context, std::vector<std::string>& names);

struct ReaderStatus {
  std::string name;
  DWORD state = 0; // SCARD_STATE_* as SCardGetStatusChange reports it
  Bytes atr;
};

// A card in the reader that gave an ATR: one that card commands can use.
inline bool HoldsUsableCard(DWORD state) {
  return (state & SCARD_STATE_PRESENT) && !(state & SCARD_STATE_MUTE);
}

struct Selection {
  bool autoSelect = true;
  std::string selectedReader; // in manual mode
  std::string cardReader;     // of the open card connection, or empty
};

struct ReaderChoice {
  std::string reader; // empty: none
  int index = -1;     // of reader among the readers chosen from; -1: none
  std::string whyNone;
};

// The reader card commands go to. Manual: the selected reader while PC/SC
// lists it, whether or not it holds a card. Automatic: the reader of the
// open connection while its card is there, else the first reader holding
// a usable card.
ReaderChoice ChooseReader(const std::vector<ReaderStatus>& readers, const Selection& selection);

} // namespace pcsc
