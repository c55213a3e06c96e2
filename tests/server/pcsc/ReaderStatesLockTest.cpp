// The lock of the calls that write libpcsclite's copy of the readers'
// states: one call at a time, a short call ends the monitor's wait by
// cancelling it (also when the cancel comes before the wait has begun), and
// the waits of several monitors take turns. The waits here are fakes that
// behave as SCardGetStatusChange does: they end at the timeout or at a
// cancel that comes while they wait, and a cancel before is lost.
#include "server/pcsc/ReaderStatesLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace pcsc;

namespace {

// Calls that count how many run at once.
class Overlap {
public:
  void Begin() {
    const int now = ++FInside;
    int seen = FWorst.load();
    while (now > seen && !FWorst.compare_exchange_weak(seen, now)) {
    }
  }
  void End() { --FInside; }
  LONG Run(std::chrono::microseconds time) {
    Begin();
    std::this_thread::sleep_for(time);
    End();
    return SCARD_S_SUCCESS;
  }
  int Worst() const { return FWorst; }

private:
  std::atomic<int> FInside{0};
  std::atomic<int> FWorst{0};
};

// Waits on contexts that a cancel ends only while they wait.
class FakeWaits {
public:
  // begins: how long a wait takes to begin waiting, in which a cancel is lost.
  explicit FakeWaits(std::chrono::milliseconds begins = std::chrono::milliseconds(0))
      : FBegins(begins) {}

  void Cancel(SCARDCONTEXT context) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FWaiting[context]) {
      FCancelled[context] = true;
      FChanged.notify_all();
    }
  }

  bool Waiting(SCARDCONTEXT context) {
    std::lock_guard<std::mutex> lock(FMutex);
    return FWaiting[context];
  }

  LONG Wait(SCARDCONTEXT context, DWORD timeout, Overlap& overlap) {
    overlap.Begin();
    std::this_thread::sleep_for(FBegins);
    std::unique_lock<std::mutex> lock(FMutex);
    FWaiting[context] = true;
    FCancelled[context] = false;
    const bool cancelled = FChanged.wait_for(lock, std::chrono::milliseconds(timeout),
                                             [&] { return FCancelled[context]; });
    FWaiting[context] = false;
    overlap.End();
    return cancelled ? SCARD_E_CANCELLED : SCARD_E_TIMEOUT;
  }

private:
  const std::chrono::milliseconds FBegins;
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FWaiting[4]{};
  bool FCancelled[4]{};
};

} // namespace

TEST(PcscReaderStatesLock, RunsOneCallAtATimeAndShortCallsEndTheWait) {
  for (const int beginsMs : {0, 20}) {
    SCOPED_TRACE(beginsMs == 0 ? "cancelled while it waits" : "a cancel before the wait is lost");
    FakeWaits waits{std::chrono::milliseconds(beginsMs)};
    ReaderStatesLock lock([&](SCARDCONTEXT context) { waits.Cancel(context); });
    Overlap overlap;
    std::atomic<bool> stop{false};
    std::vector<LONG> results;
    // The monitor: waits of a minute, which only the short calls end.
    std::thread monitor([&] {
      while (!stop)
        results.push_back(lock.Wait(1, 60000, [&](DWORD timeout) {
          return stop ? SCARD_E_CANCELLED : waits.Wait(1, timeout, overlap);
        }));
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
      callers.emplace_back([&] {
        for (int i = 0; i < 20; ++i)
          lock.Short([&] { return overlap.Run(std::chrono::microseconds(200)); });
      });
    for (auto& c : callers)
      c.join();
    stop = true;
    lock.Short([] { return SCARD_S_SUCCESS; });
    monitor.join();
    EXPECT_EQ(overlap.Worst(), 1);
    ASSERT_FALSE(results.empty());
    for (const LONG rv : results)
      EXPECT_EQ(rv, SCARD_E_CANCELLED) << "a wait ran to its timeout";
  }
}

TEST(PcscReaderStatesLock, WaitsOfTwoMonitorsTakeTurns) {
  FakeWaits waits;
  ReaderStatesLock lock([&](SCARDCONTEXT context) { waits.Cancel(context); });
  Overlap overlap;
  constexpr int Rounds = 6;
  std::vector<DWORD> timeouts[2];
  std::atomic<bool> done{false};
  const auto wait = [&](int m) {
    const auto context = static_cast<SCARDCONTEXT>(m + 1);
    return lock.Wait(context, 60000, [&](DWORD timeout) {
      timeouts[m].push_back(timeout);
      return done ? SCARD_E_CANCELLED : waits.Wait(context, timeout, overlap);
    });
  };
  // The first monitor waits until told; its first wait is one of a minute.
  std::thread first([&] {
    const ReaderStatesLock::Waiter waiter(lock);
    while (!done)
      wait(0);
  });
  while (!waits.Waiting(1))
    std::this_thread::yield();
  // The second one ends that wait as it comes, and from then on both wait a
  // turn at a time.
  std::thread second([&] {
    const ReaderStatesLock::Waiter waiter(lock);
    for (int i = 0; i < Rounds; ++i)
      wait(1);
  });
  second.join();
  done = true;
  lock.Short([] { return SCARD_S_SUCCESS; }); // ends the first one's last wait
  first.join();
  EXPECT_EQ(overlap.Worst(), 1);
  ASSERT_GE(timeouts[0].size(), 2u);
  EXPECT_EQ(timeouts[0][0], 60000u);
  EXPECT_EQ(timeouts[0][1], ReaderStatesLock::TurnMs);
  ASSERT_EQ(timeouts[1].size(), static_cast<std::size_t>(Rounds));
  for (const DWORD t : timeouts[1])
    EXPECT_EQ(t, ReaderStatesLock::TurnMs);
}
