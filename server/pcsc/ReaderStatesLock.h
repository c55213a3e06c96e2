// libpcsclite keeps what it last read of the readers' states in memory of
// its own, one copy for the whole process, and SCardListReaders,
// SCardGetStatusChange and SCardStatus write it without a lock: two of
// these calls at once write it together, even on contexts of their own.
// Every such call of this library runs under the one ReaderStatesLock of
// the process, one call at a time.
//
// The reader monitor's wait for a change is such a call too, and it lasts
// up to half a second. A short call that needs the lock meanwhile cancels
// the wait (SCardCancel on the waiting context) instead of waiting for it,
// and no wait starts while a short call waits for the lock. The waits of
// several monitors (several connections in one process) take turns of
// TurnMs each.
#pragma once

#include "server/pcsc/Winscard.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace pcsc {

class ReaderStatesLock {
public:
  using Cancel = std::function<void(SCARDCONTEXT context)>;
  // How long a wait lasts at most while another wait is queued.
  static constexpr DWORD TurnMs = 50;

  // cancel ends a wait under way on context (SCardCancel).
  explicit ReaderStatesLock(Cancel cancel) : FCancel(std::move(cancel)) {}
  ReaderStatesLock(const ReaderStatesLock&) = delete;
  ReaderStatesLock& operator=(const ReaderStatesLock&) = delete;

  // The lock of the process, whose cancel is SCardCancel.
  static ReaderStatesLock& Process();

  // Runs call, which returns soon, under the lock.
  LONG Short(const std::function<LONG()>& call);
  // Runs wait(timeout) under the lock, once no short call waits and the
  // waits queued before have had their turn: a call on context that ends
  // when something changes, when the timeout passes or when it is
  // cancelled. timeout is timeoutMs for the only waiter, else TurnMs.
  LONG Wait(SCARDCONTEXT context, DWORD timeoutMs, const std::function<LONG(DWORD timeout)>& wait);

  // A thread that waits (a monitor) while it lives; a second one ends a
  // long wait under way, so that the turns begin at once.
  class Waiter {
  public:
    explicit Waiter(ReaderStatesLock& lock);
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

  private:
    ReaderStatesLock& FLock;
  };

private:
  // A cancel that comes before the wait has begun is lost: it is sent
  // again after this while the wait holds the lock.
  static constexpr std::chrono::milliseconds RecancelInterval{5};

  void Release(bool wasWait);

  const Cancel FCancel;
  std::mutex FMutex;
  std::condition_variable FFree;
  bool FHeld = false;
  SCARDCONTEXT FWaitContext = 0; // of the wait under way, if any
  bool FWaitLong = false;        // it runs longer than TurnMs
  int FWaiters = 0;
  int FShortWaiting = 0;
  uint64_t FNextTicket = 0; // of the waits, in the order they came
  uint64_t FServing = 0;
};

} // namespace pcsc
