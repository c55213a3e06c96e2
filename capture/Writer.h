// The lines of a capture on their way to its file: the calls of every
// thread add their lines under one lock, and a thread of the writer's own
// writes out what has come at least every tenth of a second. A caller
// that finds a mebibyte waiting writes it out itself, so the memory stays
// bounded whatever the program does. Without the thread (Windows, where
// the system ends the other threads of a process wherever they are before
// the library hears of the end) each line is written at once.
#pragma once

#include "capture/System.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace capture {

class Writer {
public:
  // Reports the first failure to write through report (called once).
  using Report = void (*)(const std::string& problem);
  explicit Writer(Report report) : FReport(report) {}
  ~Writer() = delete; // lives as long as the process

  // Takes the file for this process and writes the header first; false
  // where it is not taken (another process writes it) or cannot be.
  bool Start(const std::string& path, const std::string& header, bool thread, std::string& problem);
  void Add(const std::string& line);
  // Writes out what is waiting and stops the thread; later lines are
  // written at once (the process is ending).
  void Finish();
  // In the child of a fork: nothing more is written.
  void Forked();

  // How long a line may wait, and how much may wait.
  static constexpr std::chrono::milliseconds Interval{100};
  static constexpr std::size_t MaxWaiting = 1 << 20;

private:
  void Loop();
  void WriteOut(); // with FFileLock held

  const Report FReport;
  std::mutex FFileLock; // taken before FLock, around every write
  CaptureFile FFile;
  bool FFailed = false;
  bool FWriting = false; // false: Add writes nothing (not started, or forked)

  std::mutex FLock;
  std::condition_variable FWake;
  std::string FWaiting;
  bool FStop = false;
  bool FThreadRunning = false;
  std::thread FThread;
};

} // namespace capture
