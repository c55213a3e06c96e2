/*
 * Posts window messages and runs timed actions on one thread, started by the first Post or
 * Schedule. Both queues are guarded by FMutex, which Run releases around each post or action so
 * that these may call back in. After Stop nothing new is accepted.
 */
#include "simserver/Notifier.h"

#include <algorithm>

namespace simserver {

uint64_t Notifier::Post(void* wnd, unsigned int msg, uintptr_t wParam, intptr_t lParam,
                        uint32_t count) {
  if (FPost == nullptr || count == 0)
    return 0;
  std::lock_guard<std::mutex> lock(FMutex);
  if (FStopped)
    return 0;
  // Numbers start at 1, so 0 can tell the caller that nothing was queued.
  FQueue.push_back({++FLastNumber, wnd, msg, wParam, lParam, count});
  StartLocked();
  FWake.notify_one();
  return FLastNumber;
}

void Notifier::AwaitPosted(uint64_t number) {
  std::unique_lock<std::mutex> lock(FMutex);
  if (FThread.get_id() == std::this_thread::get_id())
    return; // an action cannot wait for the thread that runs it
  // The queue is in the order of the numbers.
  FPostDone.wait(lock, [&] {
    return (FQueue.empty() || FQueue.front().number > number) &&
           (!FBusy || FPostingNumber > number);
  });
}

void Notifier::Schedule(Clock::time_point due, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FStopped)
    return;
  // The sequence number keeps actions with the same due time in the order they were scheduled.
  FTimed.emplace(std::make_pair(due, FSequence++), std::move(action));
  StartLocked();
  FWake.notify_one();
}

void Notifier::DropWindow(void* wnd) {
  std::unique_lock<std::mutex> lock(FMutex);
  FQueue.erase(std::remove_if(FQueue.begin(), FQueue.end(),
                              [wnd](const Item& item) { return item.wnd == wnd; }),
               FQueue.end());
  FPostDone.notify_all(); // for AwaitPosted
  // Waits out a post to this window that is already under way.
  FPostDone.wait(lock, [&] { return !FBusy || FPosting != wnd; });
}

void Notifier::Stop() {
  std::multimap<std::pair<Clock::time_point, uint64_t>, std::function<void()>> timed;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStopped = true;
    FQueue.clear();
    // Swapped out so that the actions are destroyed after the lock is released.
    timed.swap(FTimed);
    FWake.notify_all();
    FPostDone.notify_all();
  }
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
    FThread.join();
}

void Notifier::StartLocked() {
  if (!FThread.joinable())
    FThread = std::thread(&Notifier::Run, this);
}

void Notifier::Run() {
  std::unique_lock<std::mutex> lock(FMutex);
  while (!FStopped) {
    // Due actions go first, even between the repeats of one item.
    if (!FTimed.empty() && FTimed.begin()->first.first <= Clock::now()) {
      std::function<void()> action = std::move(FTimed.begin()->second);
      FTimed.erase(FTimed.begin());
      lock.unlock();
      action();
      action = nullptr;
      lock.lock();
      continue;
    }
    if (!FQueue.empty()) {
      Item& front = FQueue.front();
      // Copied, because DropWindow or Stop may erase the entry while the lock is released.
      const Item item = front;
      if (--front.count == 0)
        FQueue.pop_front();
      FPosting = item.wnd;
      FPostingNumber = item.number;
      FBusy = true;
      lock.unlock();
      FPost(item.wnd, item.msg, item.wParam, item.lParam);
      lock.lock();
      FPosting = nullptr;
      FBusy = false;
      FPostDone.notify_all();
      continue;
    }
    // An early wake-up does no harm, as the loop checks both queues again.
    if (FTimed.empty())
      FWake.wait(lock);
    else
      FWake.wait_until(lock, FTimed.begin()->first.first);
  }
}

} // namespace simserver
