#include "server/sim/Notifier.h"

#include <algorithm>

namespace simserver {

uint64_t Notifier::Post(By by, void* wnd, unsigned int msg, uintptr_t wParam, intptr_t lParam,
                        uint32_t count) {
  if (FPost == nullptr || count == 0)
    return 0;
  std::lock_guard<std::mutex> lock(FMutex);
  if (FStopped)
    return 0;
  FQueue.push_back({++FLastNumber, wnd, msg, wParam, lParam, count});
  if (by == By::Thread) {
    StartLocked();
    FWake.notify_one();
  }
  return FLastNumber;
}

void Notifier::PostThrough(uint64_t number) {
  std::unique_lock<std::mutex> lock(FMutex);
  // The queue is in the order of the numbers.
  while ((!FQueue.empty() && FQueue.front().number <= number) ||
         (FBusy && FPostingNumber <= number)) {
    if (FBusy)
      FPostDone.wait(lock);
    else
      PostFrontLocked(lock);
  }
}

void Notifier::Schedule(Clock::time_point due, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FStopped)
    return;
  FTimed.emplace(std::make_pair(due, FSequence++), std::move(action));
  StartLocked();
  FWake.notify_one();
}

void Notifier::DropWindow(void* wnd) {
  std::unique_lock<std::mutex> lock(FMutex);
  FQueue.erase(std::remove_if(FQueue.begin(), FQueue.end(),
                              [wnd](const Item& item) { return item.wnd == wnd; }),
               FQueue.end());
  FPostDone.notify_all(); // for PostThrough
  FPostDone.wait(lock, [&] { return !FBusy || FPosting != wnd; });
}

void Notifier::Stop() {
  std::multimap<std::pair<Clock::time_point, uint64_t>, std::function<void()>> timed;
  {
    std::unique_lock<std::mutex> lock(FMutex);
    FStopped = true;
    FQueue.clear();
    timed.swap(FTimed);
    FWake.notify_all();
    FPostDone.notify_all();
    // A post under way, by the thread or by a caller, returns first.
    FPostDone.wait(lock, [this] { return !FBusy; });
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
    if (!FTimed.empty() && FTimed.begin()->first.first <= Clock::now()) {
      std::function<void()> action = std::move(FTimed.begin()->second);
      FTimed.erase(FTimed.begin());
      lock.unlock();
      action();
      action = nullptr;
      lock.lock();
      continue;
    }
    if (!FQueue.empty() && !FBusy) {
      PostFrontLocked(lock);
      continue;
    }
    if (FTimed.empty())
      FWake.wait(lock);
    else
      FWake.wait_until(lock, FTimed.begin()->first.first);
  }
}

void Notifier::PostFrontLocked(std::unique_lock<std::mutex>& lock) {
  Item& front = FQueue.front();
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
  // The thread may have found a caller posting and gone back to waiting.
  if (!FQueue.empty())
    FWake.notify_one();
}

} // namespace simserver
