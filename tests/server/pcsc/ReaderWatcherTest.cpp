// The reader watcher, the one thread that asks PC/SC about readers, over a
// PC/SC of the test's own that behaves as pcscd and libpcsclite do where it
// matters: SCardGetStatusChange returns at once when a state differs from
// the caller's, else waits for a change, a cancel or its timeout; a cancel
// that comes before the wait has begun is lost; some changes (a card taken
// into use) end no wait and show only in a call that starts after them or
// times out; the PnP reader's state changes with the set of readers.
#include "server/pcsc/ReaderWatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace pcsc;

namespace {

constexpr const char* Pnp = "\\\\?PnP?\\Notification";
constexpr DWORD Empty = SCARD_STATE_EMPTY;
constexpr DWORD Card = SCARD_STATE_PRESENT | (1u << 16);
// So long that only a change or a cancel ends a wait, and only a request a nap.
constexpr ReaderWatcher::Timing Patient{std::chrono::minutes(1), std::chrono::minutes(1)};

class FakePcsc {
public:
  // begins: how long a wait takes to begin waiting, in which a cancel is lost.
  explicit FakePcsc(std::vector<std::pair<std::string, DWORD>> readers,
                    std::chrono::milliseconds begins = std::chrono::milliseconds(0))
      : FReaders(std::move(readers)), FBegins(begins) {}

  // wakes: whether the change ends a wait under way.
  void Set(const std::string& name, DWORD state, bool wakes = true) {
    Change(
        [&] {
          for (auto& r : FReaders)
            if (r.first == name)
              r.second = state;
        },
        wakes);
  }
  void Add(const std::string& name, DWORD state) {
    Change(
        [&] {
          FReaders.emplace_back(name, state);
          FSetVersion += FQuietPnp ? 0 : 1;
        },
        true);
  }
  void Remove(const std::string& name) {
    Change(
        [&] {
          std::erase_if(FReaders, [&](const auto& r) { return r.first == name; });
          FSetVersion += FQuietPnp ? 0 : 1;
        },
        true);
  }
  void SetDown(bool down) {
    Change([&] { FDown = down; }, true);
  }
  // Runs after each listing, before the call returns.
  void AfterListing(std::function<void()> action) { FAfterListing = std::move(action); }
  void MarkGoneReadersUnknown() { FMarkUnknown = true; }
  // The PnP reader's state keeps still when readers come and go, as where
  // the system gives no such notification.
  void QuietPnp() { FQuietPnp = true; }

  int Cancels() const { return FCancels; }
  bool Waiting() {
    const std::lock_guard<std::mutex> lock(FMutex);
    return FWaiting;
  }
  // In a wait that has not begun: a cancel now is lost.
  bool Beginning() {
    const std::lock_guard<std::mutex> lock(FMutex);
    return FBeginning;
  }
  int OpenContexts() const { return FOpen; }
  // The threads that listed readers or read their states.
  std::set<std::thread::id> Askers() {
    const std::lock_guard<std::mutex> lock(FMutex);
    return FAskers;
  }

  WatcherCalls Calls() {
    return {[this](SCARDCONTEXT* context) -> LONG {
              const std::lock_guard<std::mutex> lock(FMutex);
              if (FDown)
                return SCARD_E_NO_SERVICE;
              ++FOpen;
              *context = 1;
              return SCARD_S_SUCCESS;
            },
            [this](SCARDCONTEXT) { --FOpen; },
            {[this](SCARDCONTEXT, char* names, DWORD* size) { return List(names, size); },
             [this](SCARDCONTEXT, DWORD timeout, SCARD_READERSTATE* states, DWORD count) {
               return Wait(timeout, states, count);
             }},
            [this](SCARDCONTEXT) {
              const std::lock_guard<std::mutex> lock(FMutex);
              ++FCancels;
              if (FWaiting) { // else lost, as libpcsclite's
                FCancelled = true;
                FChanged.notify_all();
              }
            }};
  }

private:
  void Change(const std::function<void()>& change, bool wakes) {
    const std::lock_guard<std::mutex> lock(FMutex);
    change();
    if (wakes) {
      ++FVersion;
      FChanged.notify_all();
    }
  }

  LONG List(char* names, DWORD* size) {
    LONG rv = SCARD_S_SUCCESS;
    {
      const std::lock_guard<std::mutex> lock(FMutex);
      FAskers.insert(std::this_thread::get_id());
      std::string multi;
      for (const auto& r : FReaders)
        multi += r.first + '\0';
      multi += '\0';
      const auto needed = static_cast<DWORD>(multi.size());
      if (FDown)
        rv = SCARD_E_NO_SERVICE;
      else if (FReaders.empty())
        rv = SCARD_E_NO_READERS_AVAILABLE;
      else if (names != nullptr && *size < needed)
        rv = SCARD_E_INSUFFICIENT_BUFFER;
      else if (names != nullptr)
        std::memcpy(names, multi.data(), needed);
      *size = needed;
    }
    if (names != nullptr && FAfterListing)
      FAfterListing();
    return rv;
  }

  // Fills the event states; false when a reader is not known.
  bool Fill(SCARD_READERSTATE* states, DWORD count, bool& differs) {
    differs = false;
    for (DWORD i = 0; i < count; ++i) {
      SCARD_READERSTATE& s = states[i];
      DWORD event = 0;
      if (std::strcmp(s.szReader, Pnp) == 0) {
        event = FSetVersion << 16;
      } else {
        const auto it = std::find_if(FReaders.begin(), FReaders.end(),
                                     [&](const auto& r) { return r.first == s.szReader; });
        if (it == FReaders.end() && !FMarkUnknown)
          return false;
        event = it == FReaders.end() ? DWORD{SCARD_STATE_UNKNOWN} : it->second;
        s.cbAtr = (event & SCARD_STATE_PRESENT) ? 2 : 0;
        s.rgbAtr[0] = 0x3B;
        s.rgbAtr[1] = static_cast<BYTE>(event >> 16);
      }
      const bool changed = s.dwCurrentState == SCARD_STATE_UNAWARE || event != s.dwCurrentState;
      s.dwEventState = event | (changed ? SCARD_STATE_CHANGED : 0);
      differs = differs || changed;
    }
    return true;
  }

  LONG Wait(DWORD timeout, SCARD_READERSTATE* states, DWORD count) {
    std::unique_lock<std::mutex> lock(FMutex);
    FAskers.insert(std::this_thread::get_id());
    bool differs = false;
    if (FDown)
      return SCARD_E_NO_SERVICE;
    if (!Fill(states, count, differs))
      return SCARD_E_UNKNOWN_READER;
    if (differs)
      return SCARD_S_SUCCESS;
    if (timeout == 0)
      return SCARD_E_TIMEOUT;
    const uint64_t version = FVersion;
    FBeginning = true;
    lock.unlock();
    std::this_thread::sleep_for(FBegins);
    lock.lock();
    FBeginning = false;
    FWaiting = true;
    FCancelled = false;
    const bool ended = FChanged.wait_for(lock, std::chrono::milliseconds(timeout),
                                         [&] { return FCancelled || FVersion != version; });
    FWaiting = false;
    if (FCancelled)
      return SCARD_E_CANCELLED;
    if (FDown)
      return SCARD_E_NO_SERVICE;
    if (!Fill(states, count, differs))
      return SCARD_E_UNKNOWN_READER;
    return ended ? SCARD_S_SUCCESS : SCARD_E_TIMEOUT;
  }

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<std::pair<std::string, DWORD>> FReaders;
  const std::chrono::milliseconds FBegins;
  DWORD FSetVersion = 1;
  uint64_t FVersion = 0;
  bool FDown = false;
  bool FMarkUnknown = false;
  bool FQuietPnp = false;
  bool FBeginning = false;
  bool FWaiting = false;
  bool FCancelled = false;
  std::function<void()> FAfterListing;
  std::atomic<int> FCancels{0};
  std::atomic<int> FOpen{0};
  std::set<std::thread::id> FAskers;
};

std::vector<std::string> Names(const PassPtr& pass) {
  std::vector<std::string> names;
  for (const auto& r : pass->readers)
    names.push_back(r.name);
  return names;
}

DWORD StateOf(const PassPtr& pass, const std::string& name) {
  for (const auto& r : pass->readers)
    if (r.name == name)
      return r.state;
  return 0;
}

// Waits for the first pass after number after that satisfies wanted.
PassPtr AwaitPass(ReaderWatcher& watcher, uint64_t after,
                  const std::function<bool(const ReaderPass&)>& wanted) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    for (const PassPtr& pass : watcher.PassesAfter(after)) {
      if (wanted(*pass))
        return pass;
      after = pass->number;
    }
    watcher.Await(
        after, [] { return false; }, std::chrono::milliseconds(100));
  }
  return nullptr;
}

} // namespace

TEST(PcscReaderWatcher, AnswersQuestionsFromItsLatestPassWhileItWaits) {
  FakePcsc pcsc({{"A", Empty}, {"B", Card}});
  ReaderWatcher watcher(pcsc.Calls(), Patient);
  const ReaderWatcher::Subscription subscription(watcher);
  const PassPtr first = watcher.Latest();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->serviceUp);
  EXPECT_EQ(Names(first), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(first->readers[1].state, Card);
  EXPECT_EQ(first->readers[1].atr, (Bytes{0x3B, 0x01}));
  while (!pcsc.Waiting())
    std::this_thread::yield();

  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        EXPECT_EQ(Names(watcher.Latest()), (std::vector<std::string>{"A", "B"}));
    });
  for (auto& c : callers)
    c.join();
  EXPECT_EQ(pcsc.Cancels(), 0) << "a question ended the watcher's wait";
  EXPECT_TRUE(pcsc.Waiting());
  const auto askers = pcsc.Askers();
  EXPECT_EQ(askers.size(), 1u) << "PC/SC was asked about readers on more than one thread";
  EXPECT_EQ(askers.count(std::this_thread::get_id()), 0u);
}

TEST(PcscReaderWatcher, AFreshPassShowsWhatTheClientJustChanged) {
  for (const int beginsMs : {0, 20}) {
    SCOPED_TRACE(beginsMs == 0 ? "cancelled while it waits" : "a cancel before the wait is lost");
    FakePcsc pcsc({{"A", Card}}, std::chrono::milliseconds(beginsMs));
    ReaderWatcher watcher(pcsc.Calls(), Patient);
    const ReaderWatcher::Subscription subscription(watcher);
    ASSERT_EQ(StateOf(watcher.Latest(), "A"), Card);
    while (!(beginsMs == 0 ? pcsc.Waiting() : pcsc.Beginning()))
      std::this_thread::yield();
    // The client connects: pcscd's state shows it, but no wait ends for it.
    pcsc.Set("A", Card | SCARD_STATE_INUSE, false);
    const PassPtr fresh = watcher.Fresh();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(StateOf(fresh, "A"), Card | SCARD_STATE_INUSE);
    EXPECT_GE(pcsc.Cancels(), beginsMs == 0 ? 1 : 2);
    EXPECT_EQ(StateOf(watcher.Latest(), "A"), Card | SCARD_STATE_INUSE);
  }
}

TEST(PcscReaderWatcher, ReadersThatComeAndGoAreInTheNextPass) {
  FakePcsc pcsc({{"A", Empty}});
  ReaderWatcher watcher(pcsc.Calls(), Patient);
  const ReaderWatcher::Subscription subscription(watcher);
  const PassPtr first = watcher.Latest();
  ASSERT_EQ(Names(first), std::vector<std::string>{"A"});

  pcsc.Add("B", Card);
  const PassPtr added =
      AwaitPass(watcher, first->number, [](const ReaderPass& p) { return p.readers.size() == 2; });
  ASSERT_NE(added, nullptr) << "the new reader was never listed";
  EXPECT_EQ(Names(added), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(StateOf(added, "B"), Card) << "listed without its state";
  EXPECT_EQ(Names(watcher.Latest()), (std::vector<std::string>{"A", "B"}));

  pcsc.Remove("A");
  const PassPtr removed =
      AwaitPass(watcher, added->number, [](const ReaderPass& p) { return p.readers.size() == 1; });
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(Names(removed), std::vector<std::string>{"B"});
  pcsc.Remove("B");
  const PassPtr none =
      AwaitPass(watcher, removed->number, [](const ReaderPass& p) { return p.readers.empty(); });
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->serviceUp);
  EXPECT_EQ(none->error, SCARD_S_SUCCESS) << "no reader is no error";
  EXPECT_EQ(pcsc.Cancels(), 0);
}

TEST(PcscReaderWatcher, LeavesOutAReaderThatGoesBeforeItsStateIsRead) {
  for (const bool wholeCallFails : {true, false}) {
    SCOPED_TRACE(wholeCallFails ? "the call fails for all" : "the reader is marked unknown");
    FakePcsc pcsc({{"A", Empty}, {"B", Empty}, {"C", Card}});
    if (!wholeCallFails)
      pcsc.MarkGoneReadersUnknown();
    std::atomic<bool> once{false};
    pcsc.AfterListing([&] {
      if (!once.exchange(true))
        pcsc.Remove("B");
    });
    ReaderWatcher watcher(pcsc.Calls(), Patient);
    const ReaderWatcher::Subscription subscription(watcher);
    const PassPtr pass = watcher.Latest();
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(Names(pass), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(StateOf(pass, "C"), Card);
  }
}

// The pass a question waits for may fail to read the states: a reader
// unplugged between the listing and the reading. The next pass is then a
// fresh one too, not a wait that the question keeps cancelling.
TEST(PcscReaderWatcher, AFreshPassThatLosesAReaderIsTakenAgainAtOnce) {
  for (const bool quietPnp : {false, true}) {
    SCOPED_TRACE(quietPnp ? "the PnP reader keeps still" : "the PnP reader tells");
    FakePcsc pcsc({{"A", Card}, {"B", Empty}});
    if (quietPnp)
      pcsc.QuietPnp();
    std::atomic<int> listings{0};
    pcsc.AfterListing([&] {
      if (++listings == 2) // the fresh pass's
        pcsc.Remove("B");
    });
    ReaderWatcher watcher(pcsc.Calls(), Patient);
    const ReaderWatcher::Subscription subscription(watcher);
    ASSERT_EQ(Names(watcher.Latest()), (std::vector<std::string>{"A", "B"}));
    while (!pcsc.Waiting())
      std::this_thread::yield();
    // Nothing else changes: a wait would end only with its cancel.
    const PassPtr fresh = watcher.Fresh();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Names(fresh), std::vector<std::string>{"A"}) << "the pass from before the question";
    EXPECT_EQ(StateOf(fresh, "A"), Card);
  }
}

TEST(PcscReaderWatcher, PcscdGoingAndComingBackIsPublishedInOrder) {
  FakePcsc pcsc({{"A", Card}});
  ReaderWatcher watcher(pcsc.Calls(), Patient);
  const ReaderWatcher::Subscription subscription(watcher);
  const PassPtr first = watcher.Latest();
  ASSERT_TRUE(first->serviceUp);

  pcsc.SetDown(true);
  const PassPtr down =
      AwaitPass(watcher, first->number, [](const ReaderPass& p) { return !p.serviceUp; });
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->error, SCARD_E_NO_SERVICE);
  EXPECT_TRUE(down->readers.empty());
  EXPECT_EQ(pcsc.OpenContexts(), 0) << "the dead context was kept";
  // Back: a question that must see it does not wait for the retry (a minute here).
  pcsc.SetDown(false);
  const PassPtr back = watcher.Fresh();
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->serviceUp);
  EXPECT_EQ(Names(back), std::vector<std::string>{"A"});
  // A monitor that looks only now sees every pass in order.
  std::vector<bool> up;
  for (const PassPtr& pass : watcher.PassesAfter(0))
    if (up.empty() || up.back() != pass->serviceUp)
      up.push_back(pass->serviceUp);
  EXPECT_EQ(up, (std::vector<bool>{true, false, true}));
}

TEST(PcscReaderWatcher, KeepsThePassesInOrderForAMonitorBehind) {
  FakePcsc pcsc({{"A", Empty}});
  ReaderWatcher watcher(pcsc.Calls(), Patient);
  const ReaderWatcher::Subscription subscription(watcher);
  const uint64_t start = watcher.Latest()->number;
  constexpr DWORD Changes = ReaderWatcher::KeptPasses + 10;
  uint64_t last = start;
  for (DWORD n = 1; n <= Changes; ++n) {
    const DWORD state = SCARD_STATE_PRESENT | (n << 16);
    pcsc.Set("A", state);
    const PassPtr pass =
        AwaitPass(watcher, last, [&](const ReaderPass& p) { return p.readers[0].state == state; });
    ASSERT_NE(pass, nullptr);
    last = pass->number;
  }
  // The oldest went; the rest are there, one pass a change, in order.
  const auto kept = watcher.PassesAfter(start);
  ASSERT_EQ(kept.size(), ReaderWatcher::KeptPasses);
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(StateOf(kept[i], "A") >> 16, Changes - ReaderWatcher::KeptPasses + 1 + i);
}

TEST(PcscReaderWatcher, RunsWhileSubscribedAndEndsItsWaitWithTheLast) {
  for (const int beginsMs : {0, 20}) {
    SCOPED_TRACE(beginsMs == 0 ? "cancelled while it waits" : "a cancel before the wait is lost");
    FakePcsc pcsc({{"A", Empty}}, std::chrono::milliseconds(beginsMs));
    ReaderWatcher watcher(pcsc.Calls(), Patient);
    auto first = std::make_unique<ReaderWatcher::Subscription>(watcher);
    {
      const ReaderWatcher::Subscription second(watcher);
      ASSERT_NE(watcher.Latest(), nullptr);
    }
    // The first one still holds it: it runs on.
    const uint64_t before = watcher.Latest()->number;
    pcsc.Set("A", Card);
    ASSERT_NE(AwaitPass(watcher, before,
                        [](const ReaderPass& p) {
                          return !p.readers.empty() && p.readers[0].state == Card;
                        }),
              nullptr);
    while (!(beginsMs == 0 ? pcsc.Waiting() : pcsc.Beginning()))
      std::this_thread::yield();
    first.reset(); // ends a wait of a minute
    EXPECT_FALSE(pcsc.Waiting());
    EXPECT_EQ(pcsc.OpenContexts(), 0);
    EXPECT_EQ(watcher.Latest(), nullptr) << "a pass of the run that ended";
    // And starts again.
    const ReaderWatcher::Subscription again(watcher);
    const PassPtr pass = watcher.Latest();
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(StateOf(pass, "A"), Card);
  }
}
