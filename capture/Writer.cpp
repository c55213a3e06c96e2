#include "capture/Writer.h"

#include <new>
#include <system_error>

namespace capture {

bool Writer::Start(const std::string& path, const std::string& header, bool thread,
                   std::string& problem) {
  bool taken = false;
  if (!FFile.Take(path, taken, problem) || !taken)
    return false;
  if (!FFile.Write(header, problem)) {
    problem = "cannot write " + path + ": " + problem;
    return false;
  }
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FWriting = true;
  }
  if (!thread)
    return true; // every caller writes its own lines
  try {
    FThread = std::thread([this] { Loop(); });
    FThreadRunning = true;
  } catch (const std::system_error&) {
  }
  return true;
}

void Writer::Add(const std::string& line) {
  bool full = false;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    if (!FWriting)
      return;
    const bool first = FWaiting.empty();
    FWaiting += line;
    full = !FThreadRunning || FStop || FWaiting.size() >= MaxWaiting;
    if (first && !full)
      FWake.notify_one();
  }
  if (full) {
    const std::lock_guard<std::mutex> file(FFileLock);
    WriteOut();
  }
}

void Writer::Loop() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FStop || !FWaiting.empty(); });
    if (FStop)
      return;
    // What comes within the interval goes out in one write.
    FWake.wait_for(lock, Interval, [this] { return FStop; });
    lock.unlock();
    {
      const std::lock_guard<std::mutex> file(FFileLock);
      WriteOut();
    }
    lock.lock();
  }
}

void Writer::WriteOut() {
  std::string out;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    out.swap(FWaiting);
  }
  if (out.empty() || FFailed)
    return;
  std::string problem;
  if (!FFile.Write(out, problem)) {
    FFailed = true;
    FReport("the capture cannot be written (" + problem + "): the calls from here on are missing");
  }
}

void Writer::Finish() {
  if (!FThreadRunning)
    return; // nothing waits
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
    FWake.notify_all();
  }
  if (FThread.joinable())
    FThread.join();
  const std::lock_guard<std::mutex> file(FFileLock);
  WriteOut();
}

void Writer::Forked() {
  // Only this thread exists in the child: what the parent's threads held
  // (the locks, the waiting lines, the writer's thread) is made anew and
  // the old left alone.
  new (&FLock) std::mutex();
  new (&FFileLock) std::mutex();
  new (&FWake) std::condition_variable();
  new (&FWaiting) std::string();
  new (&FThread) std::thread();
  FWriting = false;
  FThreadRunning = false;
  FFile.Drop();
}

} // namespace capture
