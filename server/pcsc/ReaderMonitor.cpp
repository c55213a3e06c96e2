#include "server/pcsc/ReaderMonitor.h"

#include "server/pcsc/PcscError.h"

#include "component/DulmoComand.h"

#include <algorithm>
#include <chrono>

namespace pcsc {

namespace {

// A monitor looks at the selection at least this often (a connection that
// could not be made is tried again), even without a pass.
constexpr std::chrono::milliseconds LookAgain{500};

} // namespace

ReaderMonitor::ReaderMonitor(ReaderWatcher& watcher, CardConnection& card, SessionState& state,
                             serverkit::Notifier& notifier)
    : FWatcher(watcher), FCard(card), FState(state), FNotifier(notifier) {}

ReaderMonitor::~ReaderMonitor() {
  Stop();
}

void ReaderMonitor::Start() {
  FSubscription.emplace(FWatcher);
  FThread = std::thread([this] { Loop(); });
}

void ReaderMonitor::Stop() {
  FStop = true;
  FWatcher.Poke();
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
    FThread.join();
  FSubscription.reset();
}

void ReaderMonitor::Wake() {
  FWoken = true;
  FWatcher.Poke();
}

void ReaderMonitor::Reannounce(uint64_t upTo) {
  uint64_t asked = FReannounce;
  while (asked < upTo && !FReannounce.compare_exchange_weak(asked, upTo)) {
  }
  FWatcher.Poke();
}

void ReaderMonitor::Post(int32_t code, int deviceIndex, int byte2) {
  FNotifier.Notify(code, DulmoPackLParam(deviceIndex, byte2), FToldUpTo);
}

void ReaderMonitor::Announce(int deviceIndex) {
  // Owed before the post: a window may answer before Notify returns.
  if (FNotifier.CanPost())
    FState.OweUnlocks(FNotifier.Count(FToldUpTo));
  Post(dnCardActive, deviceIndex);
}

void ReaderMonitor::Watch(ReaderWatch& watch, int index, const ReaderStatus& reader) {
  const DWORD s = reader.state;
  const bool unavailable = (s & (SCARD_STATE_UNAVAILABLE | SCARD_STATE_UNKNOWN)) != 0;
  const bool present = (s & SCARD_STATE_PRESENT) != 0;
  const DWORD count = s >> 16;
  // The connection to a card that went is dropped before the client hears
  // of it: a command the notification prompts finds it gone.
  if (unavailable && !watch.unavailableAnnounced) {
    FCard.RequestDrop(watch.name, false);
    Post(dnDeviceError, index);
  }
  watch.unavailableAnnounced = unavailable;

  if (watch.cardAnnounced && (!present || count != watch.eventCount)) {
    watch.cardAnnounced = false;
    watch.exclusiveAnnounced = false;
    FState.CardGone(watch.name);
    FCard.RequestDrop(watch.name, false);
    Post(dnCardWait, index);
  }
  if (present && !watch.cardAnnounced) {
    watch.cardAnnounced = true;
    watch.eventCount = count;
    watch.mute = (s & SCARD_STATE_MUTE) != 0;
    Post(dnCardDetect, index);
    if (watch.mute)
      Post(dnCardInvalid, index);
    else if (!reader.atr.empty())
      Post(dnCardValid, index);
    FState.SetUserDisconnected(false); // a new card: connect to it again
  }
  if (present && (s & SCARD_STATE_EXCLUSIVE)) {
    const auto card = FCard.Snapshot();
    const bool ours = card.reader == watch.name && card.share == SCARD_SHARE_EXCLUSIVE;
    if (!ours && !watch.exclusiveAnnounced)
      Post(dnCardLock, index, -1);
    watch.exclusiveAnnounced = true;
  } else {
    watch.exclusiveAnnounced = false;
  }
}

void ReaderMonitor::ConnectChosen() {
  const std::vector<ReaderWatch>& watches = FWatches;
  std::vector<ReaderStatus> readers;
  for (const auto& w : watches)
    readers.push_back({w.name,
                       w.cardAnnounced ? SCARD_STATE_PRESENT | (w.mute ? SCARD_STATE_MUTE : 0)
                                       : static_cast<DWORD>(SCARD_STATE_EMPTY),
                       {}});
  const ReaderChoice choice = ChooseReader(readers, FState.Current(FCard));
  const int index = choice.index;
  if (index < 0 || !HoldsUsableCard(readers[static_cast<std::size_t>(index)].state))
    return;
  const std::string& reader = choice.reader;
  const std::string connected = FCard.Snapshot().reader;
  if (!connected.empty()) {
    if (connected == reader && FState.TakeAnnouncement(reader))
      Announce(index);
    return;
  }
  if (FState.UserDisconnected())
    return;
  if (watches[static_cast<std::size_t>(index)].exclusiveAnnounced)
    return;
  // A command that uses the card keeps it; the next round tries again.
  const auto hold = FCard.TryHold();
  if (!hold.owns_lock() || FCard.Connected())
    return;
  try {
    FCard.Connect(reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
  } catch (const CommandError&) {
    return; // the client sees why when it uses the card
  }
  if (FState.TakeAnnouncement(reader))
    Announce(index);
}

void ReaderMonitor::LoseService() {
  // Every handle of the client went with pcscd: the card connection is
  // dropped now, so that the card is connected and announced again as soon
  // as it is back, and the next command does not try the dead handle.
  FState.ForgetAnnouncement();
  FCard.RequestDrop({}, true);
}

void ReaderMonitor::LoseReaders() {
  // pcscd went away: every reader with it.
  LoseService();
  for (std::size_t i = 0; i < FWatches.size(); ++i)
    Post(dnDeviceError, static_cast<int>(i));
  if (!FWatches.empty()) {
    FWatches.clear();
    Post(dnDeviceListChange, -1);
  }
}

void ReaderMonitor::TakeReaders(const std::vector<ReaderStatus>& readers) {
  bool changed = readers.size() != FWatches.size();
  for (std::size_t i = 0; !changed && i < readers.size(); ++i)
    changed = readers[i].name != FWatches[i].name;
  if (!changed)
    return;
  std::vector<ReaderWatch> next;
  for (const auto& reader : readers) {
    const auto old =
        std::find_if(FWatches.begin(), FWatches.end(),
                     [&reader](const ReaderWatch& w) { return w.name == reader.name; });
    next.push_back(old != FWatches.end() ? *old : ReaderWatch{reader.name});
  }
  FWatches = std::move(next);
  Post(dnDeviceListChange, -1);
}

void ReaderMonitor::Take(const ReaderPass& pass) {
  if (!pass.serviceUp) {
    if (FHadService)
      LoseReaders();
    FHadService = false;
    return;
  }
  FHadService = true;
  if (pass.error != SCARD_S_SUCCESS)
    return; // the readers could not be listed: as they were
  TakeReaders(pass.readers);
  for (std::size_t i = 0; i < FWatches.size(); ++i)
    Watch(FWatches[i], static_cast<int>(i), pass.readers[i]);
}

void ReaderMonitor::Loop() {
  uint64_t seen = 0;
  while (!FStop) {
    // The first time, the latest pass alone: what came before is no news
    // to this client.
    std::vector<PassPtr> passes;
    if (seen == 0) {
      if (PassPtr latest = FWatcher.Latest())
        passes.push_back(std::move(latest));
    } else {
      passes = FWatcher.PassesAfter(seen);
    }
    // The windows hear the readers from the start, as if they were new
    // (the list, then each card), and the card is announced anew after the
    // events that lead to it: all on this thread.
    if (const uint64_t upTo = FReannounce.exchange(0); upTo != 0) {
      FToldUpTo = std::max(FToldUpTo, upTo);
      FState.ForgetAnnouncement();
      FWatches.clear();
      if (passes.empty())
        if (PassPtr latest = FWatcher.Latest())
          passes.push_back(std::move(latest));
    }
    for (const PassPtr& pass : passes) {
      Take(*pass);
      seen = pass->number;
    }
    FWoken = false;
    ConnectChosen();
    FWatcher.Await(
        seen, [this] { return FStop || FWoken || FReannounce != 0; }, LookAgain);
  }
}

} // namespace pcsc
