#include "server/pcsc/ReaderMonitor.h"

#include "server/pcsc/PcscError.h"
#include "server/pcsc/PcscHandles.h"
#include "server/pcsc/ReaderStatesLock.h"

#include "component/DulmoComand.h"

#include <algorithm>
#include <chrono>

namespace pcsc {

namespace {

constexpr const char* PnpReader = "\\\\?PnP?\\Notification";
constexpr DWORD MonitorTimeoutMs = 500;
constexpr int ServiceRetryMs = 250;

} // namespace

ReaderMonitor::ReaderMonitor(CardConnection& card, SessionState& state,
                             serverkit::Notifier& notifier)
    : FCard(card), FState(state), FNotifier(notifier) {}

ReaderMonitor::~ReaderMonitor() {
  Stop();
}

void ReaderMonitor::Start() {
  FThread = std::thread([this] { Loop(); });
}

void ReaderMonitor::Stop() {
  FStop = true;
  Wake();
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
    FThread.join();
}

void ReaderMonitor::Wake() {
  if (FWaiting) {
    const SCARDCONTEXT context = FContext;
    if (context != 0)
      SCardCancel(context);
  }
  std::lock_guard<std::mutex> lock(FNapLock);
  FNapWake.notify_all();
}

void ReaderMonitor::Reannounce() {
  FState.ForgetAnnouncement();
  FReannounce = true;
  Wake();
}

void ReaderMonitor::Nap(int milliseconds) {
  std::unique_lock<std::mutex> lock(FNapLock);
  FNapWake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FStop.load(); });
}

void ReaderMonitor::Post(int32_t code, int deviceIndex, int byte2) {
  FNotifier.Notify(code, DulmoPackLParam(deviceIndex, byte2));
}

void ReaderMonitor::Announce(int deviceIndex) {
  // Owed before the post: a window may answer before Notify returns.
  if (FNotifier.CanPost())
    FState.OweUnlocks(FNotifier.Count());
  Post(dnCardActive, deviceIndex);
}

void ReaderMonitor::Watch(ReaderWatch& watch, int index, const SCARD_READERSTATE& state) {
  const DWORD s = state.dwEventState;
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
    else if (state.cbAtr > 0)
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

void ReaderMonitor::ConnectChosen(const std::vector<ReaderWatch>& watches) {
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

void ReaderMonitor::LoseReaders(std::vector<ReaderWatch>& watches) {
  // pcscd went away: every reader with it.
  LoseService();
  for (std::size_t i = 0; i < watches.size(); ++i)
    Post(dnDeviceError, static_cast<int>(i));
  if (!watches.empty()) {
    watches.clear();
    Post(dnDeviceListChange, -1);
  }
}

void ReaderMonitor::TakeReaders(const std::vector<std::string>& names,
                                std::vector<ReaderWatch>& watches) {
  bool changed = names.size() != watches.size();
  for (std::size_t i = 0; !changed && i < names.size(); ++i)
    changed = names[i] != watches[i].name;
  if (!changed)
    return;
  std::vector<ReaderWatch> next;
  for (const auto& name : names) {
    const auto old = std::find_if(watches.begin(), watches.end(),
                                  [&name](const ReaderWatch& w) { return w.name == name; });
    next.push_back(old != watches.end() ? *old : ReaderWatch{name});
  }
  watches = std::move(next);
  Post(dnDeviceListChange, -1);
}

void ReaderMonitor::ForgetAnnouncements(std::vector<ReaderWatch>& watches) {
  for (auto& w : watches) {
    w.state = SCARD_STATE_UNAWARE;
    w.cardAnnounced = false;
    w.unavailableAnnounced = false;
    w.exclusiveAnnounced = false;
  }
}

LONG ReaderMonitor::WaitForChange(SCARDCONTEXT context, const std::vector<ReaderWatch>& watches,
                                  DWORD pnpState, std::vector<SCARD_READERSTATE>& states) {
  states.assign(watches.size() + 1, SCARD_READERSTATE{});
  for (std::size_t i = 0; i < watches.size(); ++i) {
    states[i].szReader = watches[i].name.c_str();
    states[i].dwCurrentState = watches[i].state;
  }
  states.back().szReader = PnpReader;
  states.back().dwCurrentState = pnpState;
  FWaiting = true;
  const LONG rv = ReaderStatesLock::Process().Wait(context, MonitorTimeoutMs, [&](DWORD timeout) {
    return FStop ? SCARD_E_CANCELLED
                 : SCardGetStatusChange(context, timeout, states.data(),
                                        static_cast<DWORD>(states.size()));
  });
  FWaiting = false;
  return rv;
}

void ReaderMonitor::Loop() {
  const ReaderStatesLock::Waiter waiter(ReaderStatesLock::Process());
  Context context;
  std::vector<ReaderWatch> watches;
  bool hadService = true;
  DWORD pnpState = SCARD_STATE_UNAWARE;
  bool relist = true;
  while (!FStop) {
    if (!context.Valid()) {
      if (context.Establish() != SCARD_S_SUCCESS) {
        if (hadService)
          LoseReaders(watches);
        hadService = false;
        Nap(ServiceRetryMs);
        continue;
      }
      FContext = context.Get();
      hadService = true;
      relist = true;
      pnpState = SCARD_STATE_UNAWARE;
    }
    if (relist) {
      relist = false;
      std::vector<std::string> names;
      const LONG rv = ListReaders(SystemReaderCalls(), context.Get(), names);
      if (IsServiceLost(rv)) {
        FContext = 0;
        context.Release();
        LoseService();
        continue;
      }
      if (rv != SCARD_S_SUCCESS) {
        relist = true; // the readers as they were, until a listing works
        Nap(ServiceRetryMs);
        continue;
      }
      TakeReaders(names, watches);
    }
    if (FReannounce.exchange(false))
      ForgetAnnouncements(watches);

    std::vector<SCARD_READERSTATE> states;
    const LONG rv = WaitForChange(context.Get(), watches, pnpState, states);
    if (FStop)
      break;
    if (IsServiceLost(rv) || rv == SCARD_E_UNKNOWN_READER) {
      if (rv != SCARD_E_UNKNOWN_READER) {
        FContext = 0;
        context.Release();
        LoseService();
      }
      relist = true;
      continue;
    }
    // pcscd reports a change of sharing (a card taken exclusively) only in
    // the states of a call that timed out, so those are looked at too.
    if (rv == SCARD_S_SUCCESS || (rv == SCARD_E_TIMEOUT && states.front().dwEventState != 0)) {
      const DWORD pnp = states.back().dwEventState;
      if ((pnp & SCARD_STATE_CHANGED) && pnpState != SCARD_STATE_UNAWARE)
        relist = true;
      pnpState = pnp & ~SCARD_STATE_CHANGED;
      for (std::size_t i = 0; i < watches.size(); ++i) {
        Watch(watches[i], static_cast<int>(i), states[i]);
        watches[i].state = states[i].dwEventState & ~SCARD_STATE_CHANGED;
      }
    } else if (rv != SCARD_E_TIMEOUT && rv != SCARD_E_CANCELLED) {
      Nap(ServiceRetryMs);
    }
    ConnectChosen(watches);
  }
  FContext = 0;
}

} // namespace pcsc
