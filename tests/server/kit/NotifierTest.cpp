// The kit's notifier: who posts a notification (a command's thread as the
// command returns, the notifier's thread after a timed action or for a
// storm, else the caller at once), in queue order; a window removed or a
// notifier stopped gets nothing more, not even from a post under way; a
// queue that is full loses nothing.
#include "server/kit/Notifier.h"
#include "server/kit/CommandError.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using serverkit::Notifier;

void* Wnd(intptr_t handle) {
  return reinterpret_cast<void*>(handle);
}

// PostMessageA's failure at a full queue, as the host's PostMessageA
// leaves it.
void FailAsAFullQueue() {
#ifdef _WIN32
  SetLastError(ERROR_NOT_ENOUGH_QUOTA);
#else
  errno = EAGAIN;
#endif
}

// What reached PostMessageA, and on which thread. A closed gate holds the
// next post until it is opened. With room, the host's queue holds that
// many posts until Drain, and refuses more as Windows does at its limit.
struct Host {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> posts;
  std::vector<std::thread::id> threads;
  bool gateClosed = false;
  bool held = false; // a post waits at the gate
  std::size_t room = SIZE_MAX;
  std::size_t undelivered = 0;
  std::size_t refused = 0;

  static Host* current;

  static int SERVERKIT_WINAPI Post(void* wnd, unsigned int, uintptr_t wParam, intptr_t lParam) {
    Host& host = *current;
    std::unique_lock<std::mutex> guard(host.lock);
    host.held = host.gateClosed;
    host.changed.notify_all();
    host.changed.wait(guard, [&] { return !host.gateClosed; });
    host.held = false;
    if (host.undelivered >= host.room) {
      ++host.refused;
      FailAsAFullQueue();
      return 0;
    }
    ++host.undelivered;
    host.posts.push_back(std::to_string(reinterpret_cast<intptr_t>(wnd)) + ":" +
                         std::to_string(wParam) + "/" + std::to_string(lParam));
    host.threads.push_back(std::this_thread::get_id());
    host.changed.notify_all();
    return 1;
  }

  // The host delivers what its queue holds, again and again, until count
  // posts have come (false after 10 s).
  bool DrainUntil(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> guard(lock);
    while (posts.size() < count && std::chrono::steady_clock::now() < until) {
      undelivered = 0;
      changed.wait_for(guard, std::chrono::milliseconds(5));
    }
    return posts.size() >= count;
  }
  std::size_t Refused() {
    std::lock_guard<std::mutex> guard(lock);
    return refused;
  }
  void SetRoom(std::size_t n) {
    std::lock_guard<std::mutex> guard(lock);
    room = n;
  }

  std::vector<std::string> Posts() {
    std::lock_guard<std::mutex> guard(lock);
    return posts;
  }
  // Waits until count posts have arrived (false after 5 s).
  bool AwaitPosts(std::size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(5), [&] { return posts.size() >= count; });
  }
  bool AwaitHeld() {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(5), [&] { return held; });
  }
  void Gate(bool closed) {
    std::lock_guard<std::mutex> guard(lock);
    gateClosed = closed;
    changed.notify_all();
  }
};
Host* Host::current = nullptr;

class ServerKitNotifier : public ::testing::Test {
protected:
  ServerKitNotifier() { Host::current = &host; }
  ~ServerKitNotifier() override {
    host.Gate(false);
    notifier.Stop();
    Host::current = nullptr;
  }

  Host host;
  Notifier notifier{&Host::Post};
};

TEST_F(ServerKitNotifier, ACommandsNotificationsArePostedByItsThreadAsItEnds) {
  notifier.Add({Wnd(1), 1134});
  notifier.Add({Wnd(2), 1134});
  {
    Notifier::CommandScope command(notifier);
    notifier.Notify(120, 0);
    EXPECT_TRUE(host.Posts().empty()) << "kept back while the command runs";
    notifier.PostNotified(); // progress while it waits
    EXPECT_EQ(host.Posts(), (std::vector<std::string>{"1:120/0", "2:120/0"}));
    notifier.Notify(140, 0);
    notifier.Notify(150, 0);
    EXPECT_EQ(host.Posts().size(), 2u);
  }
  EXPECT_EQ(host.Posts(), (std::vector<std::string>{"1:120/0", "2:120/0", "1:140/0", "2:140/0",
                                                    "1:150/0", "2:150/0"}));
  // Outside a command: posted before Notify returns.
  notifier.Notify(100, 7);
  EXPECT_EQ(host.Posts().back(), "2:100/7");
  for (const auto& thread : host.threads)
    EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(ServerKitNotifier, TimedActionsAndStormsArePostedByTheNotifiersThreadInOrder) {
  notifier.Add({Wnd(1), 1134});
  bool postedInAction = true;
  notifier.NotifyFromThread(200, 0, 3);
  notifier.Schedule(Notifier::Clock::now() + std::chrono::milliseconds(20), [&] {
    notifier.Notify(300, 0);
    const auto posts = host.Posts();
    postedInAction = std::find(posts.begin(), posts.end(), "1:300/0") != posts.end();
    notifier.Notify(310, 0);
  });
  ASSERT_TRUE(host.AwaitPosts(5));
  EXPECT_EQ(host.Posts(),
            (std::vector<std::string>{"1:200/0", "1:200/0", "1:200/0", "1:300/0", "1:310/0"}));
  EXPECT_FALSE(postedInAction) << "an action's notifications come after it";
  for (const auto& thread : host.threads)
    EXPECT_NE(thread, std::this_thread::get_id());
}

// Once Remove has returned, nothing more reaches the window: a post to it
// under way is waited for, what is still queued for it is dropped. The
// other windows go on getting theirs.
TEST_F(ServerKitNotifier, RemoveWaitsForAPostUnderWayAndDropsTheRest) {
  notifier.Add({Wnd(1), 1134});
  host.Gate(true);
  notifier.NotifyFromThread(200, 0, 1000);
  ASSERT_TRUE(host.AwaitHeld());
  notifier.Add({Wnd(2), 1134});
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    notifier.Remove(Wnd(1));
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed) << "returned while a post to the window was under way";
  host.Gate(false);
  remover.join();
  notifier.Notify(140, 0);
  EXPECT_EQ(host.Posts(), (std::vector<std::string>{"1:200/0", "2:140/0"}));
  EXPECT_EQ(notifier.Count(), 1u);
}

// A queue with room for 3 and the notifications of every kind of poster:
// what the queue refuses waits, and everything comes, in the order
// notified, as the host delivers; nobody waits for the host meanwhile.
TEST_F(ServerKitNotifier, AFullQueueHoldsPostsBackAndLosesNothing) {
  notifier.Add({Wnd(1), 1134});
  EXPECT_EQ(notifier.HeldBackLine(), "");
  host.SetRoom(3);
  std::vector<std::string> wanted;
  const auto notified = [&](int32_t code, int count = 1) {
    for (int i = 0; i < count; ++i)
      wanted.push_back("1:" + std::to_string(code) + "/0");
  };
  {
    Notifier::CommandScope command(notifier);
    for (int32_t code = 1; code <= 5; ++code) {
      notifier.Notify(code, 0);
      notified(code);
    }
  } // returns with 2 of them refused
  EXPECT_EQ(host.Posts().size(), 3u);
  std::thread library([&] { notifier.Notify(6, 0); }); // the monitor's way
  library.join();
  notified(6);
  notifier.NotifyFromThread(7, 0, 4);
  notified(7, 4);
  std::atomic<bool> acted{false};
  notifier.Schedule(Notifier::Clock::now(), [&] {
    notifier.Notify(8, 0);
    acted = true;
  });
  notified(8);
  while (!acted) // queued behind the rest, once the thread runs the action
    std::this_thread::yield();
  {
    Notifier::CommandScope command(notifier);
    notifier.Notify(9, 0);
    notifier.PostNotified(); // progress: no wait either
    notified(9);
  }
  EXPECT_EQ(host.Posts().size(), 3u);
  ASSERT_TRUE(host.DrainUntil(wanted.size())) << host.Posts().size();
  EXPECT_EQ(host.Posts(), wanted);
  EXPECT_GT(host.Refused(), 0u);
  // Each message counted once however often it was tried: at most the
  // messages after the first room.
  EXPECT_GT(notifier.HeldBack(), 0u);
  EXPECT_LE(notifier.HeldBack(), wanted.size() - 3);
  EXPECT_EQ(notifier.HeldBackLine(),
            "Held back: " + std::to_string(notifier.HeldBack()) +
                " notifications, while the window's queue was full (posted later, in order)");
}

// A refusal that is not for room (the window is gone) drops the message,
// as before; a window removed and a notifier stopped drop what waits.
TEST_F(ServerKitNotifier, WhatWaitsForRoomGoesWithItsWindowOrTheStop) {
  notifier.Add({Wnd(1), 1134});
  notifier.Add({Wnd(2), 1134});
  host.SetRoom(0);
  notifier.Notify(1, 0); // for both windows; 1's is refused and waits
  notifier.Remove(Wnd(1));
  host.SetRoom(SIZE_MAX);
  ASSERT_TRUE(host.DrainUntil(1));
  notifier.Notify(2, 0);
  EXPECT_EQ(host.Posts(), (std::vector<std::string>{"2:1/0", "2:2/0"}));

  host.SetRoom(0);
  notifier.NotifyFromThread(3, 0, 100);
  notifier.Stop();
  host.SetRoom(SIZE_MAX);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(host.Posts().size(), 2u);
}

int SERVERKIT_WINAPI PostAccepted(void*, unsigned int, uintptr_t, intptr_t) {
  return 1;
}
int SERVERKIT_WINAPI PostToAFullQueue(void*, unsigned int, uintptr_t, intptr_t) {
  FailAsAFullQueue();
  return 0;
}
int SERVERKIT_WINAPI PostToNoWindow(void*, unsigned int, uintptr_t, intptr_t) {
  return 0;
}

// A thread that tells the windows of something from the start tells only
// those registered when it began: one that comes meanwhile hears nothing
// of it (and gets its own start), one registered anew keeps its place.
TEST_F(ServerKitNotifier, NotificationsUpToAWindowGoToTheWindowsRegisteredUntilThen) {
  EXPECT_EQ(notifier.LastWindow(), 0u);
  notifier.Add({Wnd(1), 1134});
  notifier.Add({Wnd(2), 1134});
  const uint64_t told = notifier.LastWindow();
  notifier.Add({Wnd(3), 1134});
  notifier.Add({Wnd(1), 1135}); // anew, with another message
  EXPECT_EQ(notifier.Count(told), 2u);
  EXPECT_EQ(notifier.Count(), 3u);
  notifier.Notify(120, 0, told);
  notifier.Notify(110, 0);
  EXPECT_EQ(host.Posts(),
            (std::vector<std::string>{"1:120/0", "2:120/0", "1:110/0", "2:110/0", "3:110/0"}));
  notifier.Remove(Wnd(3));
  notifier.Add({Wnd(3), 1134});
  EXPECT_GT(notifier.LastWindow(), told + 1) << "a window that came back is a new one";
}

TEST(ServerKitPost, TellsAFullQueueFromAWindowThatIsGone) {
  struct Case {
    const char* what;
    serverkit::PostFn post;
    serverkit::PostResult result;
  };
  const Case cases[] = {
      {"posted", &PostAccepted, serverkit::PostResult::Posted},
      {"a full queue", &PostToAFullQueue, serverkit::PostResult::Full},
      {"no window", &PostToNoWindow, serverkit::PostResult::Refused},
  };
  for (const Case& c : cases) {
    FailAsAFullQueue(); // left over from before: not taken for this post's
    EXPECT_EQ(serverkit::PostThrough(c.post, Wnd(1), 1134, 0, 0), c.result) << c.what;
  }
}

TEST_F(ServerKitNotifier, NothingIsPostedAfterStopReturns) {
  notifier.Add({Wnd(1), 1134});
  host.Gate(true);
  notifier.NotifyFromThread(200, 0, 1000);
  ASSERT_TRUE(host.AwaitHeld());
  std::thread stopper([&] { notifier.Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  host.Gate(false);
  stopper.join();
  EXPECT_EQ(host.Posts().size(), 1u) << "the post under way, nothing after it";
  std::atomic<bool> ran{false};
  notifier.Notify(140, 0);
  notifier.NotifyFromThread(140, 0, 10);
  notifier.Schedule(Notifier::Clock::now(), [&] { ran = true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(host.Posts().size(), 1u);
  EXPECT_FALSE(ran);
  EXPECT_EQ(notifier.Count(), 0u);
  for (const auto& attempt : {+[](Notifier& n) {
                                n.Add({Wnd(3), 1134});
                              },
                              +[](Notifier& n) { n.Remove(Wnd(1)); }}) {
    try {
      attempt(notifier);
      ADD_FAILURE() << "accepted after Stop";
    } catch (const serverkit::CommandError& e) {
      EXPECT_EQ(e.Code(), serverkit::ErrClosed);
      EXPECT_STREQ(e.what(), "Connection closed");
    }
  }
}

} // namespace
