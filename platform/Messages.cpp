// Hidden message windows and the posted-message queue: the stand-in for
// the message queue of Windows.
#include "platform/WinApi.h"

#include <deque>
#include <memory>
#include <mutex>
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
      std::lock_guard<std::mutex> lock(FLock);
      const auto handle = reinterpret_cast<intptr_t>(wnd);
      if (FWindows.find(handle) == FWindows.end())
        return false;
      // Only a post that finds the queue empty runs the wakeup: three posts before a pump call it
      // once, so the hook must lead to pumping until nothing waits.
      const bool wasEmpty = FQueue.empty();
      FQueue.push_back({handle, {msg, wParam, lParam, 0}});
      if (wasEmpty)
        wakeup = FWakeup;
    }
    if (wakeup)
      wakeup();
    return true;
  }

  // A message for a vanished window uses up a round too. With maxCount 2 and three messages
  // queued, two are taken and the result is true.
  bool Pump(std::size_t maxCount) {
    for (std::size_t done = 0; done < maxCount; ++done) {
      std::shared_ptr<TWndMethod> method;
      TMessage message;
      {
        std::lock_guard<std::mutex> lock(FLock);
        if (FQueue.empty())
          return false;
        Posted posted = FQueue.front();
        FQueue.pop_front();
        auto it = FWindows.find(posted.Wnd);
        if (it == FWindows.end())
          continue; // the window went away after the post
        // The shared copy keeps the method alive while it runs, even if it deallocates its own
        // window.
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

private:
  std::mutex FLock;
  // Counts up from 1, so no handle is null and a message left from a destroyed window cannot reach
  // a newer one.
  intptr_t FNextHandle = 1;
  std::unordered_map<intptr_t, std::shared_ptr<TWndMethod>> FWindows;
  std::deque<Posted> FQueue;
  std::function<void()> FWakeup;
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

void DeliverWaitingMessages() {
  // Only what waits now: messages posted meanwhile wait for the next call.
  PumpMessages(WaitingMessageCount());
}

std::size_t WaitingMessageCount() {
  return Queue().Waiting();
}

void SetMessageWakeup(std::function<void()> wakeup) {
  Queue().SetWakeup(std::move(wakeup));
}

std::function<void()> MessageWakeup() {
  return Queue().Wakeup();
}

} // namespace winapi
