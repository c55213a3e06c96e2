// The one thread of the process that asks PC/SC about the readers.
//
// libpcsclite keeps what it last read of the readers' states in one copy
// for the whole process, which SCardListReaders, SCardGetStatusChange and
// SCardStatus write without a lock, on whatever context they are called:
// two of them at once, on any two threads, write it together. So only this
// thread makes those calls (the library makes no SCardStatus at all). It
// waits for a change with SCardGetStatusChange over every reader and the
// PnP notification reader, lists the readers again when the PnP reader
// says the set changed, and after each such call (a pass) publishes what
// it saw. Everybody else reads the passes:
//   - a client's reader question takes the latest pass at once (Latest);
//   - a question that must see what its own client just changed (a card
//     connected, reset or let go) waits, within a bound, for a pass begun
//     after it asked (Fresh), which ends the watcher's wait with
//     SCardCancel;
//   - each session's monitor takes every pass in order (PassesAfter,
//     Await) and turns the differences into notifications.
// The thread runs while anybody holds a Subscription (each open session
// does), so several connections of one process share it.
#pragma once

#include "server/pcsc/ReaderList.h"

#include "server/pcsc/Winscard.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pcsc {

// What one pass saw.
struct ReaderPass {
  uint64_t number = 0; // passes are numbered as they begin; some are not published
  bool serviceUp = false;
  // Why the service is not reachable (serviceUp false), or why the
  // readers could not be listed (readers and their states as they were).
  LONG error = SCARD_S_SUCCESS;
  // In PC/SC's order; state as SCardGetStatusChange gives it, with the
  // card's event counter in the upper 16 bits, without SCARD_STATE_CHANGED.
  std::vector<ReaderStatus> readers;
};
using PassPtr = std::shared_ptr<const ReaderPass>;

// The PC/SC calls of the watcher: the system's in the library, scripted
// ones in the tests.
struct WatcherCalls {
  std::function<LONG(SCARDCONTEXT* context)> establish;
  std::function<void(SCARDCONTEXT context)> release;
  ReaderCalls readers;
  std::function<void(SCARDCONTEXT context)> cancel;
};

class ReaderWatcher {
public:
  struct Timing {
    std::chrono::milliseconds wait{500};  // of one SCardGetStatusChange
    std::chrono::milliseconds retry{250}; // while pcscd is not reachable
  };
  // What Latest and Fresh wait for a pass at most.
  static constexpr std::chrono::milliseconds PassBound{2000};
  // The passes kept for a monitor that has not taken them yet.
  static constexpr std::size_t KeptPasses = 64;

  explicit ReaderWatcher(WatcherCalls calls, Timing timing);
  ~ReaderWatcher();
  ReaderWatcher(const ReaderWatcher&) = delete;
  ReaderWatcher& operator=(const ReaderWatcher&) = delete;

  // The watcher of the process, over libpcsclite (winscard.dll).
  static ReaderWatcher& Process();

  class Subscription {
  public:
    explicit Subscription(ReaderWatcher& watcher);
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

  private:
    ReaderWatcher& FWatcher;
  };

  // The latest pass; right after the thread started, the first one, if it
  // comes within PassBound. Null only when none came.
  PassPtr Latest();
  // A pass begun after this call; the latest one when none came within
  // PassBound.
  PassPtr Fresh();
  // The passes kept that came after pass number after, in order.
  std::vector<PassPtr> PassesAfter(uint64_t after);
  // Waits until a pass after number after is published, wake() holds (it
  // is asked under the watcher's lock: Poke after it changes) or timeout
  // passes.
  void Await(uint64_t after, const std::function<bool()>& wake, std::chrono::milliseconds timeout);
  // Wakes Await.
  void Poke();

private:
  void Start();
  void Stop();
  void Loop();
  // Holding lock (FMutex): ends the wait under way, if one is, with the lock
  // released meanwhile, then waits a little for the thread to take it up.
  void CancelWait(std::unique_lock<std::mutex>& lock);
  // Under FMutex: numbers the pass; true when it is to be fresh (somebody
  // waits for a pass begun after an earlier one, and none was published).
  bool BeginPass(uint64_t& number);
  void Publish(uint64_t number, bool serviceUp, LONG error);
  // The thread's: one pass; false when it is to be tried again after a nap.
  bool Pass(uint64_t number, bool fresh);
  // pcscd is gone: the context with it, and a pass that says so.
  bool Lose(uint64_t number, LONG rv);
  // The wait of a pass; the PC/SC result.
  LONG WaitStates(uint64_t number, bool fresh, std::vector<SCARD_READERSTATE>& states);
  // What the wait told of the readers' states.
  void Take(const std::vector<SCARD_READERSTATE>& states);
  void Nap();

  const WatcherCalls FCalls;
  const Timing FTiming;

  std::mutex FLife; // Start and Stop, with the count of subscriptions
  int FSubscribers = 0;
  std::thread FThread;
  // The thread's own: its context, what it knows of the readers and of the
  // PnP reader, whether the readers are to be listed again.
  SCARDCONTEXT FContext = 0;
  bool FValid = false;
  std::vector<ReaderStatus> FReaders;
  DWORD FPnp = SCARD_STATE_UNAWARE;
  bool FRelist = true;

  std::mutex FMutex; // everything below
  std::condition_variable FChanged;
  bool FStop = false;
  bool FRunning = false;
  uint64_t FBegun = 0;           // the number of the last pass begun
  uint64_t FWanted = 0;          // a pass with this number or later is awaited
  uint64_t FPublished = 0;       // the number of the last pass published
  SCARDCONTEXT FWaitContext = 0; // of a wait under way that a request ends
  std::deque<PassPtr> FKept;
};

} // namespace pcsc
