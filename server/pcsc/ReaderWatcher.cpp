#include "server/pcsc/ReaderWatcher.h"

#include "server/pcsc/PcscError.h"

#include <algorithm>

namespace pcsc {

namespace {

constexpr const char* PnpReader = "\\\\?PnP?\\Notification";
// A cancel that comes before the wait has begun is lost: a request sends
// it again after this while the wait goes on.
constexpr std::chrono::milliseconds RecancelInterval{1};

bool Vanished(DWORD state) {
  return (state & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE)) != 0;
}

// The readers named, each with what was known of it.
std::vector<ReaderStatus> Relisted(const std::vector<ReaderStatus>& known,
                                   const std::vector<std::string>& names) {
  std::vector<ReaderStatus> readers;
  for (const auto& name : names) {
    const auto old = std::find_if(known.begin(), known.end(),
                                  [&name](const ReaderStatus& r) { return r.name == name; });
    readers.push_back(old != known.end() ? *old : ReaderStatus{name, SCARD_STATE_UNAWARE, {}});
  }
  return readers;
}

} // namespace

ReaderWatcher::ReaderWatcher(WatcherCalls calls, Timing timing)
    : FCalls(std::move(calls)), FTiming(timing) {}

ReaderWatcher::~ReaderWatcher() {
  const std::lock_guard<std::mutex> life(FLife);
  if (FThread.joinable())
    Stop();
}

ReaderWatcher& ReaderWatcher::Process() {
  static ReaderWatcher watcher(
      {[](SCARDCONTEXT* context) {
         return SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, context);
       },
       [](SCARDCONTEXT context) { SCardReleaseContext(context); },
       {[](SCARDCONTEXT context, char* names, DWORD* size) {
          return SCardListReaders(context, nullptr, names, size);
        },
        [](SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count) {
          return SCardGetStatusChange(context, timeout, states, count);
        }},
       [](SCARDCONTEXT context) { SCardCancel(context); }},
      Timing{});
  return watcher;
}

ReaderWatcher::Subscription::Subscription(ReaderWatcher& watcher) : FWatcher(watcher) {
  const std::lock_guard<std::mutex> life(FWatcher.FLife);
  if (FWatcher.FSubscribers++ == 0)
    FWatcher.Start();
}

ReaderWatcher::Subscription::~Subscription() {
  const std::lock_guard<std::mutex> life(FWatcher.FLife);
  if (--FWatcher.FSubscribers == 0)
    FWatcher.Stop();
}

void ReaderWatcher::Start() {
  {
    const std::lock_guard<std::mutex> lock(FMutex);
    FStop = false;
    FRunning = true;
  }
  FThread = std::thread([this] { Loop(); });
}

void ReaderWatcher::Stop() {
  std::unique_lock<std::mutex> lock(FMutex);
  FStop = true;
  FChanged.notify_all();
  // Cancelled again and again (the first may come too early), a wait ends
  // at once, and uncancelled within its timeout. A thread that is gone
  // (Windows ends a process's other threads before its libraries hear of
  // the end) says nothing: it is joined after that all the same.
  const auto until = std::chrono::steady_clock::now() + FTiming.wait + PassBound;
  while (FRunning && std::chrono::steady_clock::now() < until)
    CancelWait(lock);
  lock.unlock();
  FThread.join();
  lock.lock();
  FKept.clear();
  FStop = false;
}

PassPtr ReaderWatcher::Latest() {
  std::unique_lock<std::mutex> lock(FMutex);
  FChanged.wait_for(lock, PassBound, [this] { return !FRunning || !FKept.empty(); });
  return FKept.empty() ? nullptr : FKept.back();
}

PassPtr ReaderWatcher::Fresh() {
  std::unique_lock<std::mutex> lock(FMutex);
  const uint64_t wanted = FBegun + 1;
  FWanted = std::max(FWanted, wanted);
  FChanged.notify_all(); // ends a nap
  const auto until = std::chrono::steady_clock::now() + PassBound;
  while (FRunning && (FKept.empty() || FKept.back()->number < wanted) &&
         std::chrono::steady_clock::now() < until)
    CancelWait(lock);
  return FKept.empty() ? nullptr : FKept.back();
}

std::vector<PassPtr> ReaderWatcher::PassesAfter(uint64_t after) {
  const std::lock_guard<std::mutex> lock(FMutex);
  std::vector<PassPtr> passes;
  for (const auto& pass : FKept)
    if (pass->number > after)
      passes.push_back(pass);
  return passes;
}

void ReaderWatcher::Await(uint64_t after, const std::function<bool()>& wake,
                          std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(FMutex);
  FChanged.wait_for(lock, timeout,
                    [&] { return wake() || (!FKept.empty() && FKept.back()->number > after); });
}

void ReaderWatcher::Poke() {
  { const std::lock_guard<std::mutex> lock(FMutex); }
  FChanged.notify_all();
}

void ReaderWatcher::CancelWait(std::unique_lock<std::mutex>& lock) {
  if (const SCARDCONTEXT context = FWaitContext; context != 0) {
    lock.unlock();
    FCalls.cancel(context);
    lock.lock();
  }
  FChanged.wait_for(lock, RecancelInterval);
}

bool ReaderWatcher::BeginPass(uint64_t& number) {
  number = ++FBegun;
  // Until a pass that a question waits for is published: one that failed
  // (a reader gone before its state was read) is followed by a fresh one.
  return FWanted > FPublished;
}

void ReaderWatcher::Publish(uint64_t number, bool serviceUp, LONG error) {
  auto pass = std::make_shared<ReaderPass>(ReaderPass{number, serviceUp, error, FReaders});
  {
    const std::lock_guard<std::mutex> lock(FMutex);
    FPublished = number;
    FKept.push_back(std::move(pass));
    while (FKept.size() > KeptPasses)
      FKept.pop_front();
  }
  FChanged.notify_all();
}

void ReaderWatcher::Nap() {
  std::unique_lock<std::mutex> lock(FMutex);
  FChanged.wait_for(lock, FTiming.retry, [this] { return FStop || FWanted > FBegun; });
}

LONG ReaderWatcher::WaitStates(uint64_t number, bool fresh,
                               std::vector<SCARD_READERSTATE>& states) {
  DWORD timeout = fresh ? 0 : static_cast<DWORD>(FTiming.wait.count());
  {
    const std::lock_guard<std::mutex> lock(FMutex);
    if (FStop)
      return SCARD_E_CANCELLED;
    if (FWanted > number)
      timeout = 0; // asked for since the pass began: the next one is fresh
    if (timeout > 0)
      FWaitContext = FContext;
  }
  const LONG rv = FCalls.readers.waitStates(FContext, timeout, states.data(),
                                            static_cast<DWORD>(states.size()));
  const std::lock_guard<std::mutex> lock(FMutex);
  FWaitContext = 0;
  return rv;
}

void ReaderWatcher::Loop() {
  while (true) {
    uint64_t number = 0;
    bool fresh = false;
    {
      const std::lock_guard<std::mutex> lock(FMutex);
      if (FStop)
        break;
      fresh = BeginPass(number);
    }
    if (!Pass(number, fresh))
      Nap();
  }
  if (FValid)
    FCalls.release(FContext);
  FValid = false;
  FReaders.clear();
  const std::lock_guard<std::mutex> lock(FMutex);
  FRunning = false;
  FChanged.notify_all();
}

bool ReaderWatcher::Pass(uint64_t number, bool fresh) {
  if (!FValid) {
    const LONG rv = FCalls.establish(&FContext);
    if (rv != SCARD_S_SUCCESS) {
      FReaders.clear();
      Publish(number, false, rv);
      return false;
    }
    FValid = true;
    FRelist = true;
    FPnp = SCARD_STATE_UNAWARE;
  }
  // A fresh pass lists the readers too: PnP notifications may not come
  // everywhere.
  if (FRelist || fresh) {
    std::vector<std::string> names;
    const LONG rv = ListReaders(FCalls.readers, FContext, names);
    if (IsServiceLost(rv))
      return Lose(number, rv);
    if (rv != SCARD_S_SUCCESS) {
      FRelist = true; // the readers as they were, until a listing works
      Publish(number, true, rv);
      return false;
    }
    FRelist = false;
    FReaders = Relisted(FReaders, names);
  }
  // The readers' states as last seen (none, for a fresh pass: all are told
  // at once) and the PnP reader's, whose change the pass waits for too.
  std::vector<SCARD_READERSTATE> states(FReaders.size() + 1);
  for (std::size_t i = 0; i < FReaders.size(); ++i) {
    states[i].szReader = FReaders[i].name.c_str();
    states[i].dwCurrentState = fresh ? SCARD_STATE_UNAWARE : FReaders[i].state;
  }
  states.back().szReader = PnpReader;
  states.back().dwCurrentState = FPnp;
  const LONG rv = WaitStates(number, fresh, states);
  if (rv == SCARD_E_CANCELLED)
    return true; // stopping, or a fresh pass is wanted
  if (IsServiceLost(rv))
    return Lose(number, rv);
  if (rv == SCARD_E_UNKNOWN_READER) {
    FRelist = true; // one of them went since the listing
    return true;
  }
  if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT)
    return false;
  Take(states);
  Publish(number, true, SCARD_S_SUCCESS);
  return true;
}

bool ReaderWatcher::Lose(uint64_t number, LONG rv) {
  FCalls.release(FContext);
  FValid = false;
  FReaders.clear();
  Publish(number, false, rv);
  return true; // a new context at once
}

void ReaderWatcher::Take(const std::vector<SCARD_READERSTATE>& states) {
  // pcscd tells a change of sharing (a card taken exclusively) only in the
  // states of a call that timed out, so those are read too; a state not
  // told keeps what was known.
  std::vector<ReaderStatus> seen;
  for (std::size_t i = 0; i < FReaders.size(); ++i) {
    const SCARD_READERSTATE& s = states[i];
    if (s.dwEventState == 0) {
      seen.push_back(FReaders[i]);
    } else if (Vanished(s.dwEventState)) {
      FRelist = true; // left out until the listing says more
    } else {
      const DWORD atrSize = std::min<DWORD>(s.cbAtr, sizeof s.rgbAtr);
      seen.push_back({FReaders[i].name, s.dwEventState & ~SCARD_STATE_CHANGED,
                      Bytes(s.rgbAtr, s.rgbAtr + atrSize)});
    }
  }
  FReaders = std::move(seen);
  const DWORD pnp = states.back().dwEventState;
  if ((pnp & SCARD_STATE_CHANGED) && FPnp != SCARD_STATE_UNAWARE)
    FRelist = true;
  if (pnp != 0)
    FPnp = pnp & ~SCARD_STATE_CHANGED;
}

} // namespace pcsc
