// A card command that a host can stop waiting for: the library's call cannot
// be cancelled, so with a step limit it runs on a worker thread while the
// main thread waits for it until the limit. A call given up on keeps
// running (and keeps the component busy) until the process ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class TCallWorker {
public:
  TCallWorker();
  // Stops the worker; one whose call was given up on is left to the end
  // of the process.
  ~TCallWorker();
  TCallWorker(const TCallWorker&) = delete;
  TCallWorker& operator=(const TCallWorker&) = delete;

  // Runs call on the worker thread (started at the first call) and waits
  // for it at most limit, and only while giveUp() (if given; asked when
  // the call starts and at each Wake) is false: true when it returned in
  // time. After a false, the call is still under way and nothing more may
  // be run: what it refers to must last until the process ends.
  bool Run(const std::function<void()>& call, std::chrono::milliseconds limit,
           const std::function<bool()>& giveUp = {});
  // From any thread: the waiting Run asks its giveUp again.
  void Wake();
  bool Abandoned() const { return FAbandoned; }

private:
  struct TState;
  static void Serve(const std::shared_ptr<TState>& state);
  // Shared with the thread, which may outlive this; made at once, so that
  // Wake may come from any thread.
  const std::shared_ptr<TState> FState;
  bool FAbandoned = false;
};
