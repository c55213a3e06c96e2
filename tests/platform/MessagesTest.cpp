/*
 * Checks the hidden-window message queue: what posting accepts, in which order and on which thread
 * messages arrive, and how pumping stops. The tests make Window objects, post to them, pump
 * through Application->ProcessMessages, PumpMessages or DeliverWaitingMessages, and compare each
 * window's record with what was posted. Delivery runs on the thread that pumps, so the record
 * needs no lock, though posts may come from other threads. A last group, not built on Windows,
 * lowers the queue's limits through SetPostLimits and checks when a post waits, goes through or is
 * refused.
 */
#include "platform/Forms.h"
#include "platform/WinApi.h"
#include "tests/support/MessagesWaiting.h"
#include "tests/support/PlatformScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// A hidden window that records what it receives; destroyed with the object.
class Window {
public:
  // The thread is the one that delivered the message, not the one that posted it.
  struct Received {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::thread::id thread;
  };

  // The message is recorded before extra runs, so a callback that throws or destroys a window
  // still leaves its own message in Got(). The callback holds this, so the object must stay where
  // it was built; hence no copying.
  explicit Window(std::function<void(TMessage&)> extra = nullptr)
      : FWnd(AllocateHWnd([this, extra](TMessage& message) {
          FReceived.push_back(
              {message.Msg, message.WParam, message.LParam, std::this_thread::get_id()});
          if (extra)
            extra(message);
        })) {}
  ~Window() { Destroy(); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  HWND Wnd() const { return FWnd; }
  // Tests call this early and the destructor calls it again, so the handle is cleared to keep the
  // window from being released twice. Wnd() gives null afterwards.
  void Destroy() {
    if (FWnd != nullptr)
      DeallocateHWnd(FWnd);
    FWnd = nullptr;
  }
  const std::vector<Received>& Got() const { return FReceived; }
  // Gives 0 when the post was refused, anything else when the message was queued.
  int Post(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return PostMessageA(FWnd, msg, wParam, lParam);
  }

private:
  // Declared before FWnd so that the record exists before the window that writes to it is
  // allocated.
  std::vector<Received> FReceived;
  HWND FWnd;
};

class Messages : public testing::Test {
protected:
  PlatformScope Platform;
};

TEST_F(Messages, HandlesArePositiveAndNeverReused) {
  std::set<int32_t> seen;
  // Both windows live side by side within a round and are gone before the next, so the set catches
  // a number shared by live windows as well as one given again after its window went: 5 rounds
  // must give 10 different numbers.
  for (int round = 0; round < 5; ++round) {
    Window a;
    Window b;
    for (const Window* w : {&a, &b}) {
      const int32_t number = HandleToInt(w->Wnd());
      EXPECT_GT(number, 0);
      EXPECT_TRUE(seen.insert(number).second) << "handle " << number << " given twice";
    }
  }
}

TEST_F(Messages, PostingToUnknownOrDestroyedWindowsFails) {
  Window gone;
  // Taken before Destroy, which clears the handle inside the object; read afterwards it would be
  // null and test the wrong case.
  const HWND wnd = gone.Wnd();
  gone.Destroy();
  EXPECT_EQ(PostMessageA(wnd, WM_USER, 0, 0), 0);
#ifndef _WIN32 // on Windows a null window is the calling thread
  EXPECT_EQ(PostMessageA(nullptr, WM_USER, 0, 0), 0);
#endif
  EXPECT_EQ(PostMessageA(reinterpret_cast<HWND>(intptr_t{0x7FFFFFF0}), WM_USER, 0, 0), 0);
  EXPECT_TRUE(MessagesWaiting(0));
}

TEST_F(Messages, DeliveredInPostedOrderWithTheirValues) {
  Window a;
  Window b;
  EXPECT_NE(a.Post(WM_USER + 1, 10, -1), 0);
  EXPECT_NE(b.Post(WM_USER + 2, 20, 0x7FFFFFFF), 0);
  // All bits set shows that wParam keeps its full width, as the -1 above shows that lParam keeps
  // its sign.
  EXPECT_NE(a.Post(WM_USER + 3, ~WPARAM{0}, 30), 0);
  EXPECT_TRUE(a.Got().empty()) << "posting delivers nothing by itself";
  EXPECT_TRUE(MessagesWaiting(3));

  Application->ProcessMessages();
  EXPECT_TRUE(MessagesWaiting(0));
  ASSERT_EQ(a.Got().size(), 2u);
  ASSERT_EQ(b.Got().size(), 1u);
  EXPECT_EQ(a.Got()[0].msg, WM_USER + 1);
  EXPECT_EQ(a.Got()[0].wParam, 10u);
  EXPECT_EQ(a.Got()[0].lParam, -1);
  EXPECT_EQ(b.Got()[0].lParam, 0x7FFFFFFF);
  EXPECT_EQ(a.Got()[1].wParam, ~WPARAM{0});
}

TEST_F(Messages, OrderAcrossWindowsIsThePostingOrder) {
  std::vector<int> order;
  Window a([&](TMessage& m) { order.push_back(static_cast<int>(m.WParam)); });
  Window b([&](TMessage& m) { order.push_back(static_cast<int>(m.WParam)); });
  // Window a gets 0, 3, 6 and 9, b the rest. A queue kept per window would deliver those four
  // together, and the shared order vector would show it.
  for (int i = 0; i < 10; ++i)
    (i % 3 == 0 ? a : b).Post(WM_USER, static_cast<WPARAM>(i));
  Application->ProcessMessages();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(Messages, DeliveredOnThePumpingThread) {
  Window w;
  // Both threads are joined before the pump runs, so both messages are already queued and a single
  // ProcessMessages must deliver them here.
  std::thread poster([&] { w.Post(WM_USER, 1); });
  poster.join();
  std::thread([&] { w.Post(WM_USER, 2); }).join();
  ASSERT_TRUE(w.Got().empty());
  Application->ProcessMessages();
  ASSERT_EQ(w.Got().size(), 2u);
  for (const auto& got : w.Got())
    EXPECT_EQ(got.thread, std::this_thread::get_id());
}

TEST_F(Messages, PostsFromSeveralThreadsKeepEachThreadsOrder) {
  constexpr int Threads = 4;
  constexpr int PerThread = 500;
  Window w;
  std::atomic<bool> go{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < Threads; ++t)
    posters.emplace_back([&, t] {
      // Holds each thread until all have been created, so that their posts really compete.
      while (!go)
        std::this_thread::yield();
      for (int i = 0; i < PerThread; ++i)
        w.Post(WM_USER, static_cast<WPARAM>(t), i);
      // Counted after the thread's last post: once all four are counted, whatever is still queued
      // is taken by the one ProcessMessages after the joins.
      ++finished;
    });
  go = true;
  // Pump while they post, so that delivery and posting overlap.
  while (finished < Threads) {
    PumpMessages(7);
    std::this_thread::yield();
  }
  for (auto& poster : posters)
    poster.join();
  Application->ProcessMessages();

  ASSERT_EQ(w.Got().size(), static_cast<std::size_t>(Threads * PerThread));
  // A missing entry starts at 0, the first number each thread posts, so a gap, a duplicate or a
  // swap within one thread fails the comparison. The order between threads is left open.
  std::map<WPARAM, LPARAM> next;
  for (const auto& got : w.Got()) {
    EXPECT_EQ(got.lParam, next[got.wParam]) << "thread " << got.wParam;
    next[got.wParam] = got.lParam + 1;
  }
}

TEST_F(Messages, MessagesForAWindowDestroyedAfterPostingAreDropped) {
  Window kept;
  auto gone = std::make_unique<Window>();
  gone->Post(WM_USER, 1);
  kept.Post(WM_USER, 2);
  gone->Post(WM_USER, 3);
  gone->Destroy();
  Application->ProcessMessages();
  ASSERT_EQ(kept.Got().size(), 1u);
  EXPECT_EQ(kept.Got()[0].wParam, 2u);
  EXPECT_TRUE(gone->Got().empty());
  EXPECT_TRUE(MessagesWaiting(0));
}

TEST_F(Messages, AWindowDestroyedByAnEarlierMessageGetsNoMore) {
  auto victim = std::make_unique<Window>();
  // The victim's message is already queued when this runs, within the same ProcessMessages call,
  // so whether a window still exists has to be settled at each delivery and not once at the start.
  Window killer([&](TMessage&) { victim->Destroy(); });
  killer.Post(WM_USER);
  victim->Post(WM_USER + 1);
  Application->ProcessMessages();
  EXPECT_EQ(killer.Got().size(), 1u);
  EXPECT_TRUE(victim->Got().empty());
}

TEST_F(Messages, AnExceptionOfAMethodLeavesThePumpAfterItsMessage) {
  Window w([](TMessage& m) {
    if (m.WParam == 1)
      throw Exception("method fault");
  });
  for (WPARAM i = 1; i <= 3; ++i)
    w.Post(WM_USER, i);
  // Message 1 is recorded and throws, leaving 2 and 3 queued. The next post makes the queue 2, 3,
  // 1, so the second pump delivers three more and throws at the last, which makes 4.
  EXPECT_THROW(PumpMessages(10), Exception);
  EXPECT_EQ(w.Got().size(), 1u);
  w.Post(WM_USER, 1);
  EXPECT_THROW(Application->ProcessMessages(), Exception);
  EXPECT_EQ(w.Got().size(), 4u) << "2 and 3 delivered, then 1 raised again";
  Application->ProcessMessages();
  EXPECT_EQ(w.Got().size(), 4u);
  EXPECT_TRUE(MessagesWaiting(0));
}

TEST_F(Messages, PumpingDeliversBoundedBatches) {
  Window w;
  for (int i = 0; i < 5; ++i)
    w.Post(WM_USER, static_cast<WPARAM>(i));
  // The result tells whether messages remain after the batch: a batch of 0 delivers nothing yet
  // reports the 3 still waiting, and the batch of 1 takes the fifth and last, so it gives false.
  const struct {
    std::size_t batch;
    bool moreWaiting;
    std::size_t deliveredSoFar;
  } steps[] = {{2, true, 2}, {0, true, 2}, {2, true, 4}, {1, false, 5}, {3, false, 5}};
  for (const auto& step : steps) {
    EXPECT_EQ(PumpMessages(step.batch), step.moreWaiting) << "batch of " << step.batch;
    EXPECT_EQ(w.Got().size(), step.deliveredSoFar);
    EXPECT_TRUE(MessagesWaiting(5 - step.deliveredSoFar));
  }
  for (std::size_t i = 0; i < w.Got().size(); ++i)
    EXPECT_EQ(w.Got()[i].wParam, i);
}

TEST_F(Messages, ProcessMessagesLeavesWhatIsPostedMeanwhileForTheNextCall) {
  // The window posts to itself from its own method: a chain, not a loop.
  HWND selfWnd = nullptr;
  // The handle is captured by reference because it is known only after the constructor has
  // returned.
  Window repost([&selfWnd](TMessage& m) {
    if (m.WParam < 3)
      PostMessageA(selfWnd, WM_USER, m.WParam + 1, 0);
  });
  selfWnd = repost.Wnd();
  repost.Post(WM_USER, 0);
  // Each call delivers one message and leaves its successor queued; values 0 to 3 make four calls,
  // and 3 posts no more.
  for (std::size_t expected = 1; expected <= 4; ++expected) {
    Application->ProcessMessages();
    EXPECT_EQ(repost.Got().size(), expected);
  }
  EXPECT_TRUE(MessagesWaiting(0));
}

// The stand-in queue's wake-up of a host's event loop; the system queue of
// Windows wakes a thread waiting for messages itself.
#ifndef _WIN32
TEST_F(Messages, WakeupRunsWhenAMessageReachesAnEmptyQueue) {
  Window w;
  std::vector<std::thread::id> wakeups;
  SetMessageWakeup([&] { wakeups.push_back(std::this_thread::get_id()); });
  w.Post(WM_USER);
  w.Post(WM_USER);
  EXPECT_EQ(wakeups.size(), 1u) << "only the first message finds the queue empty";
  Application->ProcessMessages();
  std::thread::id posterId;
  std::thread poster([&] {
    // Written on the posting thread and read here after the join, as is the wakeups vector, so
    // neither needs a lock.
    posterId = std::this_thread::get_id();
    w.Post(WM_USER);
  });
  poster.join();
  ASSERT_EQ(wakeups.size(), 2u);
  EXPECT_EQ(wakeups[1], posterId) << "the wake-up runs on the posting thread";
  EXPECT_EQ(PostMessageA(nullptr, WM_USER, 0, 0), 0);
  EXPECT_EQ(wakeups.size(), 2u) << "a failed post wakes nobody";
}
#endif

TEST_F(Messages, DeliveringWhatWaitsStopsBetweenBatchesWhenAsked) {
  Window w;
  for (int i = 0; i < 10; ++i)
    w.Post(WM_USER, static_cast<WPARAM>(i));
  int asked = 0;
  // The question comes before each batch: the first two answers let 3 messages through each, the
  // third stops with 4 left. The second call takes those as 3 and 1 and gives false.
  EXPECT_TRUE(DeliverWaitingMessages([&] { return ++asked == 3; }, 3));
  EXPECT_EQ(w.Got().size(), 6u) << "two batches of 3, then the stop";
  EXPECT_FALSE(DeliverWaitingMessages([] { return false; }, 3));
  ASSERT_EQ(w.Got().size(), 10u);
  for (std::size_t i = 0; i < w.Got().size(); ++i)
    EXPECT_EQ(w.Got()[i].wParam, i);
}

// The stand-in queue's bounds; on Windows they are the system's.
#ifndef _WIN32
class PostLimits : public Messages {
protected:
  // At 100 waiting messages posts are slowed to the pump's pace, and at 1000 they are refused. The
  // hour keeps a host that has pumped once counted as pumping for the whole test.
  explicit PostLimits(TPostLimits limits = {100, 1000, std::chrono::hours(1)}) {
    SetPostLimits(limits);
  }
  // The limits are set outside the fixture object, so the defaults are put back for the tests that
  // follow.
  ~PostLimits() override { SetPostLimits({}); }

  // Posts count messages from each of threads threads (wParam the thread,
  // lParam the number); gives the threads, and the posts that failed and
  // why in refusals.
  std::vector<std::thread> Flood(const Window& w, int threads, int count) {
    // The threads use w and this fixture by reference, so the caller must join them before w goes
    // out of scope. Each reads errno on its own thread right after the failed post, before another
    // call can change it.
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
      posters.emplace_back([&w, t, count, this] {
        for (int i = 0; i < count; ++i)
          if (w.Post(WM_USER, static_cast<WPARAM>(t), i) == 0)
            FRefusals.push(errno);
      });
    return posters;
  }
  // Whether each thread's messages came in order.
  static bool InOrderPerThread(const Window& w) {
    // Numbers need only rise, since refused posts leave gaps. The count test lets a thread's first
    // message through; without it number 0 would be compared with a fresh entry of 0 and fail.
    std::map<WPARAM, LPARAM> last;
    for (const auto& got : w.Got()) {
      if (last.count(got.wParam) != 0 && got.lParam <= last[got.wParam])
        return false;
      last[got.wParam] = got.lParam;
    }
    return true;
  }

  // Locked because several flooding threads may push at once; Get hands out a copy.
  class Refusals {
  public:
    void push(int error) {
      std::lock_guard<std::mutex> lock(FLock);
      FErrors.push_back(error);
    }
    std::vector<int> Get() {
      std::lock_guard<std::mutex> lock(FLock);
      return FErrors;
    }

  private:
    std::mutex FLock;
    std::vector<int> FErrors;
  } FRefusals;
};

// Four threads flood while the host pumps a little at a time: the queue
// never holds more than the paced limit, and everything comes, in order.
TEST_F(PostLimits, AFloodGoesAtThePaceOfThePumpAndLosesNothing) {
  Window w;
  PumpMessages(1); // this thread pumps
  auto posters = Flood(w, 4, 5000);
  std::size_t most = 0;
  // The loop ends once all 4 x 5000 messages have arrived, so reaching its end shows that none was
  // lost.
  while (w.Got().size() < 20000u) {
    most = std::max(most, WaitingMessageCount());
    PumpMessages(10);
  }
  for (auto& poster : posters)
    poster.join();
  EXPECT_LE(most, 100u);
  EXPECT_TRUE(FRefusals.Get().empty());
  EXPECT_TRUE(InOrderPerThread(w));
}

class PostLimitsAway : public PostLimits {
protected:
  // After 50 ms without pumping the host counts as away, and posts stop waiting for it.
  PostLimitsAway() : PostLimits({100, 1000, std::chrono::milliseconds(50)}) {}
};

// A host that waits for the posting threads without pumping (a library
// call that joins them) is not held up: the posts go into the queue up to
// the most it holds, and those beyond fail as on Windows at its limit.
TEST_F(PostLimitsAway, APostNeverWaitsForAHostThatIsNotPumping) {
  Window w;
  PumpMessages(1);
  // 4 x 500 posts make 2000 with nothing delivered before the joins: 1000 fill the queue and the
  // other 1000 are refused.
  auto posters = Flood(w, 4, 500);
  for (auto& poster : posters)
    poster.join();
  EXPECT_EQ(WaitingMessageCount(), 1000u);
  EXPECT_EQ(FRefusals.Get(), std::vector<int>(1000, EAGAIN));
  EXPECT_FALSE(DeliverWaitingMessages());
  EXPECT_EQ(w.Got().size(), 1000u);
  EXPECT_TRUE(InOrderPerThread(w));
}

// The thread that pumps cannot pump while it posts: its own posts never
// wait, up to the most the queue holds.
TEST_F(PostLimits, ThePumpingThreadsOwnPostsNeverWait) {
  Window w;
  PumpMessages(1);
  int refused = 0;
  // With the hour-long limit, a wait at 100 messages would hold this loop up. Instead 1000 posts
  // fit and the last 200 of the 1200 are refused at once.
  for (int i = 0; i < 1200; ++i)
    refused += w.Post(WM_USER, 0, i) == 0 ? 1 : 0;
  EXPECT_EQ(refused, 200);
  EXPECT_EQ(WaitingMessageCount(), 1000u);
}
#endif

TEST_F(Messages, DefaultWindowProcedureReturns0) {
  Window w;
  EXPECT_EQ(DefWindowProcA(w.Wnd(), WM_USER + 5, 1, 2), 0);
}

} // namespace
