// What a session and its reader monitor share: the selection, and whether
// the card of the chosen reader has been announced, under a lock that is
// only ever held briefly.
#pragma once

#include "pcsc/CardConnection.h"
#include "pcsc/ReaderList.h"

#include <mutex>
#include <string>

namespace pcsc {

class SessionState {
public:
  // The selection, with the reader of the open card connection.
  Selection Current(const CardConnection& card) const {
    Selection selection;
    {
      std::lock_guard<std::mutex> lock(FLock);
      selection.autoSelect = FAutoSelect;
      selection.selectedReader = FSelectedReader;
    }
    selection.cardReader = card.Snapshot().reader;
    return selection;
  }
  bool AutoSelect() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FAutoSelect;
  }
  void Select(const Selection& selection) {
    std::lock_guard<std::mutex> lock(FLock);
    FAutoSelect = selection.autoSelect;
    FSelectedReader = selection.selectedReader;
    FUserDisconnected = false;
  }

  // A command connected the card: the monitor announces it.
  void Connected() {
    std::lock_guard<std::mutex> lock(FLock);
    FActiveAnnounced = false;
    FUserDisconnected = false;
  }
  // The client disconnected by hand: the monitor leaves the card alone
  // until a new one comes (NewCard) or the selection changes.
  void SetUserDisconnected(bool value) {
    std::lock_guard<std::mutex> lock(FLock);
    FUserDisconnected = value;
  }
  bool UserDisconnected() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FUserDisconnected;
  }

  // Whether the card is announced (150) as active.
  void SetAnnounced(bool value) {
    std::lock_guard<std::mutex> lock(FLock);
    FActiveAnnounced = value;
  }
  // True once for a card not yet announced: the caller announces it.
  bool TakeAnnouncement() {
    std::lock_guard<std::mutex> lock(FLock);
    const bool announce = !FActiveAnnounced;
    FActiveAnnounced = true;
    return announce;
  }

private:
  mutable std::mutex FLock;
  bool FAutoSelect = true;
  std::string FSelectedReader; // manual selection
  bool FActiveAnnounced = false;
  bool FUserDisconnected = false;
};

} // namespace pcsc
