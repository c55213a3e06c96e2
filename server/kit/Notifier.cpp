#include "server/kit/Notifier.h"

#include "server/kit/CommandError.h"

#include <algorithm>
#include <optional>

namespace serverkit {

namespace {

// The innermost command running on this thread.
thread_local Notifier::CommandScope* tCommand = nullptr;

CommandError Closed() {
  return CommandError(ErrClosed, "Connection closed");
}

} // namespace

// Scopes on one thread form a chain through FOuter, so they must end in reverse order on the
// thread that made them.
Notifier::CommandScope::CommandScope(Notifier& notifier) : FNotifier(notifier), FOuter(tCommand) {
  tCommand = this;
}

Notifier::CommandScope::~CommandScope() {
  tCommand = FOuter;
  if (FLast == 0)
    return;
  try {
    FNotifier.PostThrough(FLast);
  } catch (...) { // a lock that cannot be taken: nothing is left to do
  }
}

bool Notifier::Add(const Window& window) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FStopped)
    throw Closed();
  FWindows.Add(window);
  return FWindows.Count() == 1;
}

void Notifier::Remove(void* wnd) {
  std::unique_lock<std::mutex> lock(FMutex);
  if (FStopped)
    throw Closed();
  FWindows.Remove(wnd);
  if (!FQueue.empty() && FQueue.front().wnd == wnd) {
    FFrontHeld = false;
    FRetryAt = {}; // the next one may find room at once
  }
  FQueue.erase(std::remove_if(FQueue.begin(), FQueue.end(),
                              [wnd](const Item& item) { return item.wnd == wnd; }),
               FQueue.end());
  FPostDone.notify_all(); // for PostThrough
  FPostDone.wait(lock, [&] { return !FBusy || FPosting != wnd; });
}

std::size_t Notifier::Count(uint64_t upTo) const {
  std::lock_guard<std::mutex> lock(FMutex);
  const auto& all = FWindows.All();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [upTo](const Window& w) { return w.serial <= upTo; }));
}

uint64_t Notifier::LastWindow() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FWindows.LastSerial();
}

uint64_t Notifier::HeldBack() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FHeldBack;
}

std::string Notifier::HeldBackLine() const {
  const uint64_t held = HeldBack();
  if (held == 0)
    return {};
  return "Held back: " + std::to_string(held) +
         " notifications, while the window's queue was full (posted later, in order)";
}

uint64_t Notifier::QueueLocked(int32_t code, intptr_t lParam, uint32_t count, uint64_t upTo) {
  if (FPost == nullptr || FStopped || count == 0)
    return 0;
  uint64_t last = 0;
  for (const Window& w : FWindows.All()) {
    if (w.serial > upTo)
      continue;
    FQueue.push_back({++FLastNumber, w.wnd, w.msg,
                      static_cast<uintptr_t>(static_cast<uint32_t>(code)), lParam, count});
    last = FLastNumber;
  }
  return last;
}

void Notifier::Notify(int32_t code, intptr_t lParam, uint64_t upTo) {
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    number = QueueLocked(code, lParam, 1, upTo);
    if (number == 0)
      return;
    for (CommandScope* scope = tCommand; scope != nullptr; scope = scope->FOuter) {
      if (&scope->FNotifier == this) {
        scope->FLast = number;
        return;
      }
    }
    if (std::this_thread::get_id() == FThreadId)
      return; // a timed action's: the thread posts it once the action returns
  }
  PostThrough(number);
}

void Notifier::NotifyFromThread(int32_t code, intptr_t lParam, uint32_t count) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (QueueLocked(code, lParam, count, AllWindows) == 0)
    return;
  StartLocked();
  FWake.notify_one();
}

void Notifier::PostNotified() {
  for (CommandScope* scope = tCommand; scope != nullptr; scope = scope->FOuter) {
    if (&scope->FNotifier == this) {
      if (scope->FLast != 0)
        PostThrough(scope->FLast);
      return;
    }
  }
}

void Notifier::PostThrough(uint64_t number) {
  std::unique_lock<std::mutex> lock(FMutex);
  // The queue is in the order of the numbers.
  while ((!FQueue.empty() && FQueue.front().number <= number) ||
         (FBusy && FPostingNumber <= number)) {
    if (FBusy)
      FPostDone.wait(lock);
    else if (HeldBackLocked())
      return; // the thread tries again, and never waits for the host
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

void Notifier::Stop() {
  std::multimap<std::pair<Clock::time_point, uint64_t>, std::function<void()>> timed;
  {
    std::unique_lock<std::mutex> lock(FMutex);
    FStopped = true;
    FWindows.Clear();
    FQueue.clear();
    FFrontHeld = false;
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
  if (!FThread.joinable() && !FStopped) {
    // The new thread blocks on the mutex its creator holds, so FThreadId is set before an action
    // can run.
    FThread = std::thread(&Notifier::Run, this);
    FThreadId = FThread.get_id();
  }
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
    if (!FQueue.empty() && !FBusy && !HeldBackLocked()) {
      PostFrontLocked(lock);
      continue;
    }
    std::optional<Clock::time_point> until;
    if (!FTimed.empty())
      until = FTimed.begin()->first.first;
    if (!FQueue.empty() && !FBusy)
      until = until ? std::min(*until, FRetryAt) : FRetryAt;
    if (until)
      FWake.wait_until(lock, *until);
    else
      FWake.wait(lock);
  }
}

void Notifier::PostFrontLocked(std::unique_lock<std::mutex>& lock) {
  const Item item = FQueue.front();
  FPosting = item.wnd;
  FPostingNumber = item.number;
  FBusy = true;
  lock.unlock();
  const PostResult result =
      serverkit::PostThrough(FPost, item.wnd, item.msg, item.wParam, item.lParam);
  lock.lock();
  FPosting = nullptr;
  FBusy = false;
  // Remove or Stop may have dropped it meanwhile.
  const bool still = !FQueue.empty() && FQueue.front().number == item.number;
  if (result == PostResult::Full && still) {
    if (!FFrontHeld)
      ++FHeldBack;
    FFrontHeld = true;
    FRetryAt = Clock::now() + FRetryDelay;
    FRetryDelay = std::min(FRetryDelay * 2, RetryMax);
    StartLocked();
  } else {
    if (still && --FQueue.front().count == 0)
      FQueue.pop_front();
    FFrontHeld = false;
    FRetryDelay = std::chrono::milliseconds(1);
  }
  FPostDone.notify_all();
  // The thread may have found a caller posting and gone back to waiting.
  if (!FQueue.empty())
    FWake.notify_one();
}

} // namespace serverkit
