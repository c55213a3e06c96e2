/*
 * Passes FHeld from call to call, with FMutex guarding the bookkeeping but released while the call
 * itself runs. Short cancels the wait under way, and Wait queues by ticket. A local Held object
 * runs Release, so the hold ends even when a call throws.
 */
#include "server/pcsc/ReaderStatesLock.h"

#include <algorithm>

namespace pcsc {

ReaderStatesLock& ReaderStatesLock::Process() {
  static ReaderStatesLock lock([](SCARDCONTEXT context) { SCardCancel(context); });
  return lock;
}

LONG ReaderStatesLock::Short(const std::function<LONG()>& call) {
  {
    std::unique_lock<std::mutex> lock(FMutex);
    ++FShortWaiting;
    while (FHeld) {
      if (FWaitContext != 0)
        FCancel(FWaitContext);
      FFree.wait_for(lock, RecancelInterval);
    }
    --FShortWaiting;
    FHeld = true;
  }
  struct Held {
    ReaderStatesLock& self;
    ~Held() { self.Release(false); }
  } held{*this};
  return call();
}

LONG ReaderStatesLock::Wait(SCARDCONTEXT context, DWORD timeoutMs,
                            const std::function<LONG(DWORD timeout)>& wait) {
  DWORD timeout = timeoutMs;
  {
    std::unique_lock<std::mutex> lock(FMutex);
    const uint64_t ticket = FNextTicket++;
    FFree.wait(lock, [&] { return !FHeld && FShortWaiting == 0 && FServing == ticket; });
    FHeld = true;
    // With two waiters a timeout of 500 becomes 50, and FWaitLong stays false.
    if (FWaiters > 1)
      timeout = std::min(timeout, TurnMs);
    FWaitContext = context;
    FWaitLong = timeout > TurnMs;
  }
  struct Held {
    ReaderStatesLock& self;
    ~Held() { self.Release(true); }
  } held{*this};
  return wait(timeout);
}

ReaderStatesLock::Waiter::Waiter(ReaderStatesLock& lock) : FLock(lock) {
  std::lock_guard<std::mutex> guard(FLock.FMutex);
  // Clearing the flag keeps a third Waiter from cancelling the same wait again.
  if (++FLock.FWaiters > 1 && FLock.FWaitLong) {
    FLock.FCancel(FLock.FWaitContext);
    FLock.FWaitLong = false;
  }
}

ReaderStatesLock::Waiter::~Waiter() {
  std::lock_guard<std::mutex> guard(FLock.FMutex);
  --FLock.FWaiters;
}

void ReaderStatesLock::Release(bool wasWait) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FHeld = false;
    if (wasWait) {
      FWaitContext = 0;
      FWaitLong = false;
      ++FServing;
    }
  }
  // Sleepers wait for different conditions: waking just one could pick a ticket not yet due and
  // leave the due one asleep.
  FFree.notify_all();
}

} // namespace pcsc
