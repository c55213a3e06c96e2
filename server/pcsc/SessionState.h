// What a session and its reader monitor share: the selection, the card
// that has been announced and the unlocks its announcement is owed, under
// a lock that is only ever held briefly.
#pragma once

#include "server/pcsc/CardConnection.h"
#include "server/pcsc/ReaderList.h"

#include <cstddef>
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

  // A command connected the card: the monitor announces it unless it is
  // the card announced already.
  void Connected() {
    std::lock_guard<std::mutex> lock(FLock);
    FUserDisconnected = false;
  }
  // The client disconnected by hand: the monitor leaves the card alone
  // until a new card comes or the selection changes.
  void SetUserDisconnected(bool value) {
    std::lock_guard<std::mutex> lock(FLock);
    FUserDisconnected = value;
  }
  bool UserDisconnected() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FUserDisconnected;
  }

  // The card announced as active (150) is the one in this reader, until it
  // leaves the reader (CardGone), the windows are to hear of the cards anew
  // or pcscd goes away (ForgetAnnouncement). A card connected again (by
  // Card,Connect, or by the first card command after Card,Disconnect) is
  // not announced again. True once for a card not yet announced: the
  // caller announces it.
  bool TakeAnnouncement(const std::string& reader) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FAnnouncedReader == reader)
      return false;
    FAnnouncedReader = reader;
    return true;
  }
  void CardGone(const std::string& reader) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FAnnouncedReader == reader)
      FAnnouncedReader.clear();
  }
  void ForgetAnnouncement() {
    std::lock_guard<std::mutex> lock(FLock);
    FAnnouncedReader.clear();
  }

  // The component of each window answers an announcement with
  // "Card,Unlock," (its unlock rule). Those answers are owed to the
  // announcement, not to a transaction the client began with Card,Lock:
  // each one takes one off the count instead of ending the transaction.
  void OweUnlocks(std::size_t count) {
    std::lock_guard<std::mutex> lock(FLock);
    FUnlocksOwed += count;
  }
  // True when a Card,Unlock, is such an answer (taken off the count).
  bool TakeOwedUnlock() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FUnlocksOwed == 0)
      return false;
    --FUnlocksOwed;
    return true;
  }
  // No window is left to answer.
  void ForgiveUnlocks() {
    std::lock_guard<std::mutex> lock(FLock);
    FUnlocksOwed = 0;
  }

private:
  mutable std::mutex FLock;
  bool FAutoSelect = true;
  std::string FSelectedReader;  // manual selection
  std::string FAnnouncedReader; // empty: no card announced
  std::size_t FUnlocksOwed = 0;
  bool FUserDisconnected = false;
};

} // namespace pcsc
