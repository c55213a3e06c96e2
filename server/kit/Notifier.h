// The window messages of one connection, posted in the order they were
// queued, and its notification thread, which runs timed actions when they
// are due and posts what they and storms of raw messages queue. What a
// command queues its own thread posts (PostThrough) before the command
// returns; the two never post at the same time. The thread starts with the
// first message queued for it or the first action.
#pragma once

#include "server/kit/Windows.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace simserver {

class Notifier {
public:
  // The host's PostMessageA; null when the host has none.
  using PostFn = serverkit::PostFn;
  using Clock = std::chrono::steady_clock;

  explicit Notifier(PostFn post) : FPost(post) {}
  ~Notifier() { Stop(); }
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  bool CanPost() const { return FPost != nullptr; }

  // Who posts a message: the notification thread, which Post wakes, or
  // whoever calls PostThrough (the thread too, when it comes to it).
  enum class By { Thread, Caller };
  // Queues count posts of one message; gives its number, for PostThrough
  // (0: nothing queued, without a PostMessageA or after Stop).
  uint64_t Post(By by, void* wnd, unsigned int msg, uintptr_t wParam, intptr_t lParam,
                uint32_t count = 1);
  // Posts the messages queued up to number (as Post numbered them) on the
  // calling thread, or waits while the notification thread posts them;
  // returns once each has been handed to PostMessageA or dropped.
  void PostThrough(uint64_t number);
  // Runs action on the notification thread once due, without this object's
  // lock held; the messages that it queues go behind those already queued.
  void Schedule(Clock::time_point due, std::function<void()> action);
  // Drops what is queued for wnd and waits until a post to it that is under
  // way has returned: once this returns nothing more reaches wnd.
  void DropWindow(void* wnd);
  // Drops everything queued and scheduled, waits for a post under way and
  // joins the thread: once this returns nothing more is posted. Must not be
  // called by an action.
  void Stop();

private:
  struct Item {
    uint64_t number;
    void* wnd;
    unsigned int msg;
    uintptr_t wParam;
    intptr_t lParam;
    uint32_t count;
  };

  void StartLocked();
  void Run();
  // Posts the first message queued, the lock released meanwhile; no other
  // post may be under way.
  void PostFrontLocked(std::unique_lock<std::mutex>& lock);

  const PostFn FPost;
  std::mutex FMutex;
  std::condition_variable FWake;     // work queued, or stop
  std::condition_variable FPostDone; // the post under way has returned, or posts were dropped
  std::deque<Item> FQueue;
  std::multimap<std::pair<Clock::time_point, uint64_t>, std::function<void()>> FTimed;
  uint64_t FSequence = 0;    // of the timed actions
  uint64_t FLastNumber = 0;  // of the messages queued
  bool FBusy = false;        // a post is under way (by the thread or a caller) ...
  void* FPosting = nullptr;  // ... to this window ...
  uint64_t FPostingNumber{}; // ... of this message
  bool FStopped = false;
  std::thread FThread;
};

} // namespace simserver
