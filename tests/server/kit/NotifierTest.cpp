// The kit's notifier: who posts a notification (a command's thread as the
// command returns, the notifier's thread after a timed action or for a
// storm, else the caller at once), in queue order; a window removed or a
// notifier stopped gets nothing more, not even from a post under way.
#include "server/kit/Notifier.h"
#include "server/kit/CommandError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using serverkit::Notifier;

void* Wnd(intptr_t handle) {
  return reinterpret_cast<void*>(handle);
}

// What reached PostMessageA, and on which thread. A closed gate holds the
// next post until it is opened.
struct Host {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> posts;
  std::vector<std::thread::id> threads;
  bool gateClosed = false;
  bool held = false; // a post waits at the gate

  static Host* current;

  static int SERVERKIT_WINAPI Post(void* wnd, unsigned int, uintptr_t wParam, intptr_t lParam) {
    Host& host = *current;
    std::unique_lock<std::mutex> guard(host.lock);
    host.held = host.gateClosed;
    host.changed.notify_all();
    host.changed.wait(guard, [&] { return !host.gateClosed; });
    host.held = false;
    host.posts.push_back(std::to_string(reinterpret_cast<intptr_t>(wnd)) + ":" +
                         std::to_string(wParam) + "/" + std::to_string(lParam));
    host.threads.push_back(std::this_thread::get_id());
    host.changed.notify_all();
    return 1;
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
