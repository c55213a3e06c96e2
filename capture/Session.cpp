#include "capture/Session.h"

#include "capture/Player.h"
#include "capture/System.h"
#include "capture/Writer.h"

#include "recording/Recording.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>

// Found by the loader of the system's library in ours: a library that is
// this one is not the system's. (On Windows winscard.def exports it.)
#ifdef _WIN32
extern "C" const char DulmoCaptureLibrary[] = "dulmo";
#else
extern "C" __attribute__((visibility("default"))) const char DulmoCaptureLibrary[] = "dulmo";
#endif

namespace capture {

namespace {

constexpr const char* FileVariable = "DULMO_CAPTURE_FILE";
constexpr const char* LibraryVariable = "DULMO_CAPTURE_LIBRARY";
constexpr const char* ReplayVariable = "DULMO_REPLAY_FILE";
constexpr const char* FastVariable = "DULMO_REPLAY_FAST";
constexpr const char* ProblemsVariable = "DULMO_CAPTURE_PROBLEMS";

thread_local bool GInside = false;

#ifdef _WIN32
constexpr recording::PcscSystem OwnSystem = recording::PcscSystem::Windows;
#else
constexpr recording::PcscSystem OwnSystem = recording::PcscSystem::Linux;
#endif

} // namespace

struct Session::State {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::string problems; // dulmo's file for them; empty: none
  std::string prefix = "dulmo capture: ";

  bool realLoaded = false;
  bool realTried = false; // a replay loads it only for the functions it does not answer
  std::mutex realLock;

  Writer* writer = nullptr;
  bool recording = false;
  bool forked = false; // this process is the child of a fork of the recorded one

  Player player;
  bool playable = false;
  bool fast = false;

  mutable std::mutex memoryLock;
  std::unordered_map<const void*, uint64_t> memory;
  uint64_t lastMemory = 0;

  std::mutex toldLock;
  std::unordered_set<std::string> told;
};

namespace {

Session* GSession = nullptr; // the session that records or replays, once it does

void Ended() {
  GSession->End();
}

} // namespace

Session& Session::Get() {
  static Session* const session = new Session();
  return *session;
}

Session::Session() : FState(new State()) {
  State& s = *FState;
  KeepLoaded(); // its threads and its handler at the end of the process live in it
  s.problems = Environment(ProblemsVariable).value_or("");
  if (const std::optional<std::string> replay = Environment(ReplayVariable)) {
    FMode = Mode::Replay;
    s.prefix = "dulmo replay: ";
    s.fast = Environment(FastVariable).has_value();
    std::string problem;
    s.playable = s.player.Load(*replay, problem);
    if (!s.playable) {
      Problem(problem + "; every call fails with SCARD_E_NO_SERVICE");
      return;
    }
    GSession = this;
    std::atexit(Ended);
    return;
  }
  const std::optional<std::string> file = Environment(FileVariable);
  FMode = file ? Mode::Capture : Mode::Forward;
  std::string problem;
  const std::string library = Environment(LibraryVariable).value_or(DefaultRealLibrary());
  s.realLoaded = LoadRealLibrary(library, problem);
  if (!s.realLoaded) {
    Problem(problem + "; every call fails with SCARD_E_NO_SERVICE");
    return;
  }
  if (!file)
    return;
  recording::CaptureHeader header;
  header.tool = "dulmo " DULMO_VERSION;
  header.started = recording::LocalDateTime(std::chrono::system_clock::now());
  header.system = OwnSystem;
  header.program = CommandLine();
  header.library = library;
  s.writer = new Writer([](const std::string& text) {
    if (GSession != nullptr)
      GSession->Problem(text);
  });
#ifdef _WIN32
  constexpr bool writerThread = false; // see capture/Writer.h
#else
  constexpr bool writerThread = true;
#endif
  if (s.writer->Start(*file, recording::FormatCaptureHeader(header), writerThread, problem)) {
    s.recording = true;
    GSession = this;
    std::atexit(Ended);
    AtFork([] {
      // Only this thread is in the child: what the others held is made anew.
      if (GSession != nullptr) {
        State& child = *GSession->FState;
        child.writer->Forked();
        new (&child.toldLock) std::mutex();
        new (&child.memoryLock) std::mutex();
        child.recording = false;
        child.forked = true;
      }
    });
  } else if (!problem.empty()) {
    Problem(problem + ": the calls are not recorded");
  } else {
    Problem("process " + std::to_string(ProcessNumber()) +
            " is not recorded: another process of the program writes the capture " + *file);
  }
}

recording::PcscSystem Session::System() const {
  return FMode == Mode::Replay && FState->playable ? FState->player.System() : OwnSystem;
}

void* Session::Real(const char* name) {
  if (!FState->realLoaded)
    return nullptr;
  void* function = RealSymbol(name);
  if (function == nullptr)
    Problem(std::string("the system's PC/SC library has no ") + name);
  return function;
}

void* Session::Passed(const char* name) {
  State& s = *FState;
  if (FMode == Mode::Replay) {
    const std::lock_guard<std::mutex> lock(s.realLock);
    std::string problem;
    if (!s.realLoaded && !s.realTried) {
      s.realTried = true;
      s.realLoaded = LoadRealLibrary(DefaultRealLibrary(), problem);
    }
  }
  if (FMode == Mode::Replay && !s.problems.empty()) {
    const std::lock_guard<std::mutex> lock(s.toldLock);
    if (s.told.insert(name).second)
      AppendLine(s.problems, std::string("warning: ") + name +
                                 " is not replayed: it went to the system's PC/SC library");
  }
  if (FMode == Mode::Capture && s.recording) {
    recording::PcscCall call;
    call.atUs = Now();
    call.function = name;
    call.forwarded = true;
    Record(call);
  }
  return s.realLoaded ? RealSymbol(name) : nullptr;
}

const void* Session::RealData(const char* name) {
  return FState->realLoaded ? RealSymbol(name) : nullptr;
}

int64_t Session::Now() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               FState->start)
      .count();
}

void Session::Record(const recording::PcscCall& call) {
  State& s = *FState;
  if (s.forked)
    Problem("process " + std::to_string(ProcessNumber()) +
            ", forked from the one recorded, is not recorded");
  if (!s.recording)
    return;
  std::string line;
  line.reserve(256);
  recording::AppendCall(line, call, OwnSystem);
  s.writer->Add(line);
}

void Session::End() {
  State& s = *FState;
  if (s.recording)
    s.writer->Finish();
  // A replay tells dulmo of the recorded calls that were not made.
  std::string first;
  const std::size_t unused = s.playable ? s.player.Unused(first) : 0;
  if (unused > 0 && !s.problems.empty())
    AppendLine(s.problems, "warning: " + std::to_string(unused) +
                               (unused == 1 ? " recorded call was" : " recorded calls were") +
                               " not made, the first: " + first);
}

bool Session::Playable() const {
  return FState->playable;
}

uint64_t Session::Remember(const void* memory) {
  const std::lock_guard<std::mutex> lock(FState->memoryLock);
  const uint64_t number = ++FState->lastMemory;
  FState->memory[memory] = number;
  return number;
}

uint64_t Session::Number(const void* memory) const {
  const std::lock_guard<std::mutex> lock(FState->memoryLock);
  const auto known = FState->memory.find(memory);
  return known != FState->memory.end() ? known->second : 0;
}

void Session::Forget(const void* memory) {
  const std::lock_guard<std::mutex> lock(FState->memoryLock);
  FState->memory.erase(memory);
}

bool Session::Answer(const std::string& function,
                     const std::vector<recording::PcscArgument>& scalars,
                     const std::function<void(std::vector<recording::PcscArgument>&)>& contents,
                     recording::PcscCall& answer) {
  if (!FState->playable)
    return false;
  std::string asked;
  if (FState->player.Answer(function, scalars, contents, answer, asked))
    return true;
  ErrorLine(FState->prefix + "Not recorded: " + asked);
  if (!FState->problems.empty())
    AppendLine(FState->problems, "Not recorded: " + asked);
  return false;
}

const std::string* Session::RecordedText(uint32_t code) {
  return FState->playable ? FState->player.Text(code) : nullptr;
}

void Session::Took(int64_t us) const {
  if (!FState->fast && us > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void* Session::Allocate(std::size_t bytes, uint64_t number) {
  void* memory = std::malloc(bytes);
  if (memory == nullptr)
    throw std::bad_alloc();
  const std::lock_guard<std::mutex> lock(FState->memoryLock);
  FState->memory[memory] = number;
  return memory;
}

bool Session::Free(const void* memory) {
  {
    const std::lock_guard<std::mutex> lock(FState->memoryLock);
    if (FState->memory.erase(memory) == 0)
      return false;
  }
  std::free(const_cast<void*>(memory));
  return true;
}

void Session::Problem(const std::string& text) {
  {
    const std::lock_guard<std::mutex> lock(FState->toldLock);
    if (!FState->told.insert(text).second)
      return;
  }
  ErrorLine(FState->prefix + text);
  if (!FState->problems.empty())
    AppendLine(FState->problems, text);
}

Reentry::Reentry() : FNested(GInside) {
  GInside = true;
}

Reentry::~Reentry() {
  GInside = FNested;
}

} // namespace capture
