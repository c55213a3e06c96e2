#include "core/CallWorker.h"

#include <condition_variable>
#include <mutex>
#include <thread>

struct TCallWorker::TState {
  std::mutex lock;
  std::condition_variable wake; // a call, or the end, for the worker
  std::condition_variable done; // the call returned, for the waiter
  std::function<void()> call;   // a copy: a call given up on outlives the caller's
  bool finished = false;
  bool stopping = false;
  std::thread thread;
};

void TCallWorker::Serve(const std::shared_ptr<TState>& state) {
  std::unique_lock<std::mutex> lock(state->lock);
  for (;;) {
    state->wake.wait(lock, [&state] { return state->stopping || state->call != nullptr; });
    if (state->call == nullptr)
      return;
    const std::function<void()> call = std::move(state->call);
    state->call = nullptr;
    lock.unlock();
    call();
    lock.lock();
    state->finished = true;
    state->done.notify_all();
  }
}

TCallWorker::TCallWorker() : FState(std::make_shared<TState>()) {}

TCallWorker::~TCallWorker() {
  if (!FState->thread.joinable())
    return;
  if (FAbandoned) {
    FState->thread.detach();
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(FState->lock);
    FState->stopping = true;
  }
  FState->wake.notify_all();
  FState->thread.join();
}

bool TCallWorker::Run(const std::function<void()>& call, std::chrono::milliseconds limit,
                      const std::function<bool()>& giveUp) {
  if (FAbandoned)
    return false;
  if (!FState->thread.joinable())
    FState->thread = std::thread(Serve, FState);
  std::unique_lock<std::mutex> lock(FState->lock);
  FState->finished = false;
  FState->call = call;
  FState->wake.notify_all();
  // giveUp is asked under the lock, and Wake takes it: a reason to give
  // up that comes while the call runs is never missed.
  if (FState->done.wait_for(lock, limit,
                            [this, &giveUp] { return FState->finished || (giveUp && giveUp()); }) &&
      FState->finished)
    return true;
  FAbandoned = true;
  return false;
}

void TCallWorker::Wake() {
  const std::lock_guard<std::mutex> lock(FState->lock);
  FState->done.notify_all();
}
