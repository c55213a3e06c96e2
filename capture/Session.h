// What the client library does in this process, chosen once from the
// environment that dulmo capture or dulmo replay sets:
//
//   capture: every call goes to the system's library (found by the full
//            path in DULMO_CAPTURE_LIBRARY) and is written to the capture
//            named by DULMO_CAPTURE_FILE;
//   replay:  every call is answered from the capture named by
//            DULMO_REPLAY_FILE (DULMO_REPLAY_FAST: without the recorded
//            times); the system's library is not loaded;
//   forward: neither is set: every call goes to the system's library.
//
// Problems that the program cannot be told of (a capture that cannot be
// written, a call that was not recorded) go to standard error and, where
// DULMO_CAPTURE_PROBLEMS names a file, into it for dulmo.
#pragma once

#include "recording/Capture.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

enum class Mode { Forward, Capture, Replay };

class Writer;
class Player;

class Session {
public:
  // The one session of the process, made at the first call.
  static Session& Get();

  Mode Which() const { return FMode; }
  recording::PcscSystem System() const;

  // Forward and capture: the system's function; null where there is none
  // (the reason was told once).
  void* Real(const char* name);
  // A function that is passed on to the system's library without being
  // recorded (winscard.dll's others): named in the capture, told in a
  // replay (which then loads the system's library for it); null where
  // there is none.
  void* Passed(const char* name);
  // The system library's own copy of a data symbol (the PCI structures);
  // null where there is none.
  const void* RealData(const char* name);

  // Capture: microseconds since the start; the finished call written.
  int64_t Now() const;
  void Record(const recording::PcscCall& call);
  // The process ends: what waits is written, later calls' lines at once.
  void End();

  // Buffers the library allocated (SCARD_AUTOALLOCATE), numbered 1, 2, ...
  // in the order they came; 0 for memory that is not one of them.
  uint64_t Remember(const void* memory);
  uint64_t Number(const void* memory) const;
  void Forget(const void* memory);

  // Replay: whether the capture could be read (if not, every call fails
  // with SCARD_E_NO_SERVICE).
  bool Playable() const;
  // Replay: the recorded answer to a call into answer; false where none
  // is left (then the call is told on standard error). contents adds the
  // arguments that point into the program, asked only where the recorded
  // call has them.
  bool Answer(const std::string& function, const std::vector<recording::PcscArgument>& scalars,
              const std::function<void(std::vector<recording::PcscArgument>&)>& contents,
              recording::PcscCall& answer);
  // Replay: a text that pcsc_stringify_error gave for code; null where
  // none was recorded.
  const std::string* RecordedText(uint32_t code);
  // Replay: waits as long as the recorded call took (not with --fast).
  void Took(int64_t us) const;
  // Replay: memory for a recorded buffer the library allocated, numbered
  // as it was; freed by Free (false where it is not ours).
  void* Allocate(std::size_t bytes, uint64_t number);
  bool Free(const void* memory);

  // Told once on standard error (and to dulmo), prefixed by the mode.
  void Problem(const std::string& text);

  struct State;

private:
  Session();
  Mode FMode = Mode::Forward;
  State* FState; // never freed: calls may come while the process ends
};

// Whether this thread is inside a call that went to the system's library
// (a library that calls its own functions reaches ours again): such calls
// go straight on.
class Reentry {
public:
  Reentry();
  ~Reentry();
  Reentry(const Reentry&) = delete;
  Reentry& operator=(const Reentry&) = delete;
  bool Nested() const { return FNested; }

private:
  bool FNested;
};

} // namespace capture
