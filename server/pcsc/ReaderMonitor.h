// The thread of a session that takes every pass of the process's reader
// watcher in order (ReaderWatcher.h), notifies the client's windows of
// what changed (posted by this thread, Notifier::Notify), and connects the
// card of the chosen reader and announces it. It makes no PC/SC call of
// its own but the card connection's.
#pragma once

#include "server/pcsc/CardConnection.h"
#include "server/pcsc/ReaderWatcher.h"
#include "server/pcsc/SessionState.h"

#include "server/kit/Notifier.h"

#include "server/pcsc/Winscard.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pcsc {

class ReaderMonitor {
public:
  ReaderMonitor(ReaderWatcher& watcher, CardConnection& card, SessionState& state,
                serverkit::Notifier& notifier);
  ~ReaderMonitor();
  ReaderMonitor(const ReaderMonitor&) = delete;
  ReaderMonitor& operator=(const ReaderMonitor&) = delete;

  // Subscribes to the watcher (which starts it for the first session) and
  // starts the thread.
  void Start();
  // Ends the thread and joins it: nothing is posted after it returns.
  // The last session's stop ends the watcher too.
  void Stop();
  // Looks at the readers and the selection at once.
  void Wake();
  // The windows up to serial upTo (Notifier::LastWindow) hear of the
  // readers and their cards anew, from the start: a window registered. A
  // window hears nothing of this session before its first such start, so
  // that what it hears comes in order.
  void Reannounce(uint64_t upTo);

private:
  struct ReaderWatch {
    std::string name;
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
  // Notifies what changed since the pass before.
  void Take(const ReaderPass& pass);
  // pcscd went away, and every reader with it.
  void LoseReaders();
  // The readers listed now, each keeping what was known of it; the windows
  // hear of a change of the list.
  void TakeReaders(const std::vector<ReaderStatus>& readers);
  void Watch(ReaderWatch& watch, int index, const ReaderStatus& reader);
  void ConnectChosen();
  void LoseService();

  ReaderWatcher& FWatcher;
  CardConnection& FCard;
  SessionState& FState;
  serverkit::Notifier& FNotifier;

  std::atomic<bool> FStop{false};
  std::atomic<uint64_t> FReannounce{0}; // up to this window; 0: none asked
  uint64_t FToldUpTo = 0;               // the windows told from the start
  std::atomic<bool> FWoken{false};
  // The thread's own: the readers as the client was told of them.
  std::vector<ReaderWatch> FWatches;
  bool FHadService = true;
  std::optional<ReaderWatcher::Subscription> FSubscription;
  std::thread FThread;
};

} // namespace pcsc
