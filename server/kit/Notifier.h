// The windows a client has registered and the notifications of its
// connection: one poster that brings them to the windows in the order they
// were queued, one post at a time, through the host's PostMessageA. Both
// card-server libraries notify only through it (Notify); the kit registers
// and forgets the windows (System,AddHWndMsg and System,DelHWnd).
//
// Who posts a notification depends on where it is made:
// - in a command of the connection (a CommandScope, which Connection::Run
//   holds): the command's own thread, before the command returns, so that a
//   host that pumps its messages between commands has seen them;
// - in a timed action (Schedule): the notifier's thread, once the action
//   has returned;
// - anywhere else (a thread of the library's own): the calling thread,
//   before Notify returns.
// Storms of raw messages (NotifyFromThread) are the notifier's thread's to
// post: the command that asks for them returns at once. The thread starts
// with the first timed action or storm.
//
// Nothing is lost to a full queue: a post that the host's queue refuses
// for want of room (PostResult::Full: Windows at its 10,000 posted
// messages) stays first in line, and the notifier's thread tries it again,
// a little later each time (after 1 ms, doubled up to 50 ms); what was
// notified after it waits behind it, so the order holds. HeldBack counts
// the messages that had to wait so.
#pragma once

#include "server/kit/Windows.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace serverkit {

class Notifier {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint64_t AllWindows = UINT64_MAX;

  // post: the host's PostMessageA; null when the host has none, and then
  // nothing is queued or posted.
  explicit Notifier(PostFn post) : FPost(post) {}
  ~Notifier() { Stop(); }
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  bool CanPost() const { return FPost != nullptr; }
  // The messages that a full queue made wait (above), so far.
  uint64_t HeldBack() const;
  // The line of System,Info that says so; empty while none had to wait.
  std::string HeldBackLine() const;

  // Registers the window (WindowList::Add); true when it is the only one.
  // Throws CommandError (ErrClosed) after Stop.
  bool Add(const Window& window);
  // Forgets the window, drops what is queued for it and waits until a post
  // to it that is under way has returned: once this returns nothing more
  // reaches it. Throws CommandError: ErrBadArgument when the window is not
  // registered, ErrClosed after Stop.
  void Remove(void* wnd);
  // The windows registered, or those of them whose serial (WindowList::Add)
  // is upTo or less.
  std::size_t Count(uint64_t upTo = AllWindows) const;
  // The serial of the window that registered last (0: none yet). A thread
  // that tells each window of something in order from the start passes it
  // to Notify: a window that comes meanwhile hears none of it until its
  // own start.
  uint64_t LastWindow() const;

  // Queues the notification for every window (upTo: those whose serial is
  // upTo or less), in the order they registered; posted as the rules above
  // say.
  void Notify(int32_t code, intptr_t lParam, uint64_t upTo = AllWindows);
  // Queues count messages for every window, for the notifier's thread.
  void NotifyFromThread(int32_t code, intptr_t lParam, uint32_t count);
  // Posts now, on the calling thread, what the command running on it has
  // notified so far (progress shown while the command waits).
  void PostNotified();
  // Runs action on the notifier's thread once due, without this object's
  // lock held; the messages that it queues go behind those already queued.
  void Schedule(Clock::time_point due, std::function<void()> action);
  // Forgets the windows, drops everything queued and scheduled, waits for
  // a post under way and joins the thread: once this returns nothing more
  // is posted. Must not be called by an action; a second call does nothing.
  void Stop();

  // While it lives, what the calling thread notifies through notifier is
  // kept back; as it ends, the same thread posts it.
  class CommandScope {
  public:
    explicit CommandScope(Notifier& notifier);
    ~CommandScope();
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

  private:
    friend class Notifier;
    Notifier& FNotifier;
    CommandScope* FOuter;
    uint64_t FLast = 0; // the number of the last message notified in it
  };

private:
  struct Item {
    uint64_t number;
    void* wnd;
    unsigned int msg;
    uintptr_t wParam;
    intptr_t lParam;
    uint32_t count;
  };

  // Queues count posts of the message for each window up to serial upTo;
  // gives the number of the last (0: nothing queued).
  uint64_t QueueLocked(int32_t code, intptr_t lParam, uint32_t count, uint64_t upTo);
  // Posts the messages queued up to number on the calling thread, or waits
  // while another thread posts them; returns once each has been handed to
  // PostMessageA or dropped, or when a full queue holds them back (then the
  // notifier's thread posts them).
  void PostThrough(uint64_t number);
  void StartLocked();
  void Run();
  // Posts the first message queued, the lock released meanwhile; no other
  // post may be under way. A full queue keeps it first, for a later try.
  void PostFrontLocked(std::unique_lock<std::mutex>& lock);
  bool HeldBackLocked() const { return !FQueue.empty() && Clock::now() < FRetryAt; }

  static constexpr std::chrono::milliseconds RetryMax{50};

  const PostFn FPost;
  mutable std::mutex FMutex;
  std::condition_variable FWake;     // work queued, or stop
  std::condition_variable FPostDone; // the post under way has returned, or posts were dropped
  WindowList FWindows;
  std::deque<Item> FQueue;
  std::multimap<std::pair<Clock::time_point, uint64_t>, std::function<void()>> FTimed;
  uint64_t FSequence = 0;    // of the timed actions
  uint64_t FLastNumber = 0;  // of the messages queued
  bool FBusy = false;        // a post is under way (by the thread or a caller) ...
  void* FPosting = nullptr;  // ... to this window ...
  uint64_t FPostingNumber{}; // ... of this message
  bool FStopped = false;
  // A full queue: the first message is tried again at FRetryAt, after
  // FRetryDelay; FFrontHeld once it is counted in FHeldBack.
  Clock::time_point FRetryAt{};
  std::chrono::milliseconds FRetryDelay{1};
  bool FFrontHeld = false;
  uint64_t FHeldBack = 0;
  std::thread FThread;
  std::thread::id FThreadId; // FThread's, kept after it has been joined
};

} // namespace serverkit
