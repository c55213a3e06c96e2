// The thread of a session that watches the readers with
// SCardGetStatusChange on a PC/SC context of its own, notifies the
// client's windows (posted by this thread, Notifier::Notify), connects the
// card of the chosen reader and announces it, and takes a new context when
// pcscd comes back.
#pragma once

#include "server/pcsc/CardConnection.h"
#include "server/pcsc/SessionState.h"

#include "server/kit/Notifier.h"

#include "server/pcsc/Winscard.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pcsc {

class ReaderMonitor {
public:
  ReaderMonitor(CardConnection& card, SessionState& state, serverkit::Notifier& notifier);
  ~ReaderMonitor();
  ReaderMonitor(const ReaderMonitor&) = delete;
  ReaderMonitor& operator=(const ReaderMonitor&) = delete;

  void Start();
  // Ends the thread and joins it: nothing is posted after it returns.
  void Stop();
  // Looks at the readers and the selection at once.
  void Wake();
  // The windows hear of the readers' cards anew (a window registered).
  void Reannounce();

private:
  struct ReaderWatch {
    std::string name;
    DWORD state = SCARD_STATE_UNAWARE;
    bool cardAnnounced = false;
    bool unavailableAnnounced = false;
    bool exclusiveAnnounced = false;
    bool mute = false;
    DWORD eventCount = 0;
  };

  void Loop();
  void Post(int32_t code, int deviceIndex, int byte2 = 0);
  // Posts 150 for the card in the reader, which each window's component
  // answers with Card,Unlock, (SessionState::OweUnlocks).
  void Announce(int deviceIndex);
  void Watch(ReaderWatch& watch, int index, const SCARD_READERSTATE& state);
  void ConnectChosen(const std::vector<ReaderWatch>& watches);
  void LoseService();
  // pcscd went away, and every reader with it.
  void LoseReaders(std::vector<ReaderWatch>& watches);
  // The readers listed now, each keeping what was known of it; the windows
  // hear of a change of the list.
  void TakeReaders(const std::vector<std::string>& names, std::vector<ReaderWatch>& watches);
  // Each reader's state and card told again from the start.
  void ForgetAnnouncements(std::vector<ReaderWatch>& watches);
  // SCardGetStatusChange over the readers and the plug-and-play one (last
  // in states) until a change, the timeout, Stop or a caller's turn.
  LONG WaitForChange(SCARDCONTEXT context, const std::vector<ReaderWatch>& watches, DWORD pnpState,
                     std::vector<SCARD_READERSTATE>& states);
  void Nap(int milliseconds);

  CardConnection& FCard;
  SessionState& FState;
  serverkit::Notifier& FNotifier;

  std::atomic<bool> FStop{false};
  std::atomic<bool> FReannounce{false};
  std::atomic<SCARDCONTEXT> FContext{0};
  std::atomic<bool> FWaiting{false};
  std::mutex FNapLock;
  std::condition_variable FNapWake;
  std::thread FThread;
};

} // namespace pcsc
