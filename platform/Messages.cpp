// Hidden message windows and the posted-message queue: the stand-in for
// the message queue of Windows.
//
// The queue is bounded, and drops nothing it has taken. Up to
// TPostLimits::paced messages (10,000) a post is queued at once. Beyond
// that, a post from another thread than the one that pumps waits until the
// pump has taken the queue down to half of it: a poster that floods the
// queue goes at the pace of the pump. A post never waits for a host that
// does not pump: once the pump has taken nothing for TPostLimits::away
// (0.1 s: the host is in a library call, which may be waiting for that very
// poster), posts are queued without waiting again, up to TPostLimits::most
// (1,000,000, 40 MB); a post beyond that fails, as on Windows at its limit,
// with errno EAGAIN, and its poster keeps the message for later.
#include "platform/WinApi.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// Keeps hidden windows as numbers mapped to callbacks, plus one process-wide queue of the messages
// posted to them. AllocateHWnd registers a callback, PostMessageA appends to the queue from any
// thread, and PumpMessages or DeliverWaitingMessages takes messages off the front and runs the
// callbacks on the calling thread. One mutex guards the map, the queue and the wakeup hook. It is
// released before a callback or the hook runs, so these may post, pump or deallocate in turn.
struct Posted {
  intptr_t Wnd;
  TMessage Message;
};

class MessageQueue {
public:
  HWND Allocate(TWndMethod method) {
    std::lock_guard<std::mutex> lock(FLock);
    const intptr_t handle = FNextHandle++;
    FWindows.emplace(handle, std::make_shared<TWndMethod>(std::move(method)));
    return reinterpret_cast<HWND>(handle);
  }

  void Deallocate(HWND wnd) {
    std::shared_ptr<TWndMethod> method;
    {
      std::lock_guard<std::mutex> lock(FLock);
      auto it = FWindows.find(reinterpret_cast<intptr_t>(wnd));
      if (it == FWindows.end())
        return;
      method = std::move(it->second); // released outside the lock
      FWindows.erase(it);
    }
  }

  bool Post(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::function<void()> wakeup;
    {
      std::unique_lock<std::mutex> lock(FLock);
      const auto handle = reinterpret_cast<intptr_t>(wnd);
      if (FWindows.find(handle) == FWindows.end())
        return false;
      if (FQueue.size() >= FLimits.paced && std::this_thread::get_id() != FPumper) {
        WaitForRoom(lock);
        if (FWindows.find(handle) == FWindows.end())
          return false; // went while the post waited
      }
      if (FQueue.size() >= FLimits.most) {
        errno = EAGAIN;
        return false;
      }
      const bool wasEmpty = FQueue.empty();
      FQueue.push_back({handle, {msg, wParam, lParam, 0}});
      if (wasEmpty)
        wakeup = FWakeup;
    }
    if (wakeup)
      wakeup();
    return true;
  }

  bool Pump(std::size_t maxCount) {
    for (std::size_t done = 0; done < maxCount; ++done) {
      std::shared_ptr<TWndMethod> method;
      TMessage message;
      {
        std::lock_guard<std::mutex> lock(FLock);
        FPumper = std::this_thread::get_id();
        FPumperAway = false;
        if (FQueue.empty())
          return false;
        Posted posted = FQueue.front();
        FQueue.pop_front();
        ++FTaken;
        if (FWaitingPosters > 0 && FQueue.size() <= FLimits.paced / 2)
          FRoom.notify_all();
        auto it = FWindows.find(posted.Wnd);
        if (it == FWindows.end())
          continue; // the window went away after the post
        method = it->second;
        message = posted.Message;
      }
      (*method)(message);
    }
    std::lock_guard<std::mutex> lock(FLock);
    return !FQueue.empty();
  }

  std::size_t Waiting() {
    std::lock_guard<std::mutex> lock(FLock);
    return FQueue.size();
  }

  void SetWakeup(std::function<void()> wakeup) {
    std::lock_guard<std::mutex> lock(FLock);
    FWakeup = std::move(wakeup);
  }

  std::function<void()> Wakeup() {
    std::lock_guard<std::mutex> lock(FLock);
    return FWakeup;
  }

  void SetLimits(const TPostLimits& limits) {
    std::lock_guard<std::mutex> lock(FLock);
    FLimits = limits;
    FRoom.notify_all();
  }

private:
  // Holding the lock: returns once the queue is below the paced limit (the
  // pump wakes the waiting posts when it has taken it down to half) or the
  // pump has taken nothing for the away time.
  void WaitForRoom(std::unique_lock<std::mutex>& lock) {
    ++FWaitingPosters;
    while (FQueue.size() >= FLimits.paced && !FPumperAway) {
      const uint64_t taken = FTaken;
      if (FRoom.wait_for(lock, FLimits.away) == std::cv_status::timeout && FTaken == taken)
        FPumperAway = true;
    }
    --FWaitingPosters;
  }

  std::mutex FLock;
  intptr_t FNextHandle = 1;
  std::unordered_map<intptr_t, std::shared_ptr<TWndMethod>> FWindows;
  std::deque<Posted> FQueue;
  std::function<void()> FWakeup;
  TPostLimits FLimits;
  std::condition_variable FRoom; // the pump has taken the queue down to half
  std::thread::id FPumper;       // the thread that pumped last
  uint64_t FTaken = 0;           // messages the pump has taken
  bool FPumperAway = true;       // it has taken nothing for the away time (or never pumped)
  int FWaitingPosters = 0;
};

MessageQueue& Queue() {
  static MessageQueue queue;
  return queue;
}

} // namespace

namespace winapi {

HWND AllocateHWnd(TWndMethod method) {
  return Queue().Allocate(std::move(method));
}

void DeallocateHWnd(HWND wnd) {
  Queue().Deallocate(wnd);
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) {
  return 0;
}

int32_t HandleToInt(HWND wnd) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(wnd));
}

extern "C" __attribute__((visibility("default"))) int
PostMessageA(void* hWnd, unsigned int Msg, uintptr_t wParam, intptr_t lParam) {
  return Queue().Post(hWnd, Msg, wParam, lParam) ? 1 : 0;
}

bool PumpMessages(std::size_t maxCount) {
  return Queue().Pump(maxCount);
}

bool DeliverWaitingMessages(const std::function<bool()>& stop, std::size_t batch) {
  // Only what waits now: messages posted meanwhile wait for the next call.
  std::size_t left = WaitingMessageCount();
  while (left > 0) {
    if (stop && stop())
      return true;
    const std::size_t now = std::min(left, std::max<std::size_t>(batch, 1));
    if (!PumpMessages(now))
      return false;
    left -= now;
  }
  return WaitingMessageCount() > 0;
}

std::size_t WaitingMessageCount() {
  return Queue().Waiting();
}

void SetPostLimits(const TPostLimits& limits) {
  Queue().SetLimits(limits);
}

void SetMessageWakeup(std::function<void()> wakeup) {
  Queue().SetWakeup(std::move(wakeup));
}

std::function<void()> MessageWakeup() {
  return Queue().Wakeup();
}

} // namespace winapi
