// cli/Process.h on Windows: the console's control handler, an event object
// and MsgWaitForMultipleObjects, the wide environment and command line.
#include "cli/SystemWin32.h"

#include "cli/Process.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

using namespace winsys;

namespace {

enum TInterrupt : int { NoInterrupt = 0, CtrlC, CtrlBreak, ConsoleEnd };

} // namespace

struct TSignalWatch::TState {
  // What OnInterrupt and BeforeQuitting set, called under hookLock.
  void Call(const std::function<void()>& hook) {
    const std::lock_guard<std::mutex> lock(hookLock);
    if (hook)
      hook();
  }
  std::mutex hookLock;
  std::function<void()> heard;
  std::function<void()> lastWords;
  // The first interrupt: claimed by its handler, then set once its notice
  // is out, so that what the program prints because of it comes after it.
  std::atomic<int> claimed{NoInterrupt};
  std::atomic<int> interrupt{NoInterrupt};
  std::atomic<bool> calls{false};
  std::atomic<bool> givingUp{false};
  HANDLE event = nullptr;    // set at the first interrupt
  HANDLE finished = nullptr; // set when the watch goes: the program has cleaned up
};

namespace {

// The watch the console's control handler reports to; the handler runs on
// a thread that the system starts for each event.
std::atomic<TSignalWatch::TState*> CurrentWatch{nullptr};

int ExitCodeOf(int interrupt) {
  return interrupt == ConsoleEnd ? 143 : 130;
}

BOOL WINAPI ControlHandler(DWORD type) {
  TSignalWatch::TState* state = CurrentWatch.load();
  if (state == nullptr)
    return FALSE;
  const int interrupt = type == CTRL_C_EVENT       ? CtrlC
                        : type == CTRL_BREAK_EVENT ? CtrlBreak
                                                   : ConsoleEnd;
  int none = NoInterrupt;
  if (!state->claimed.compare_exchange_strong(none, interrupt)) {
    if (interrupt == ConsoleEnd)
      return TRUE; // the system ends the program itself
    FlushStdoutBriefly();
    WriteStderr("\ndulmo: interrupted again: quitting at once\n");
    state->Call(state->lastWords);
    RestoreConsoles();
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(ExitCodeOf(state->claimed)));
    return TRUE;
  }
  WriteStderr(state->givingUp ? "\ndulmo: interrupted: giving up on the current call\n"
              : state->calls
                  ? "\ndulmo: interrupted: finishing the current call (again to quit at once)\n"
                  : "\ndulmo: interrupted\n");
  state->interrupt = interrupt;
  ::SetEvent(state->event);
  state->Call(state->heard);
  // The console goes away (closed, logoff, shutdown): the system ends the
  // program once this handler returns, or after some seconds. Wait for the
  // call under way and the closing of the component, for a while.
  if (interrupt == ConsoleEnd)
    ::WaitForSingleObject(state->finished, 4000);
  return TRUE;
}

} // namespace

TSignalWatch::TSignalWatch() : FState(std::make_unique<TState>()) {
  FState->event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  FState->finished = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CurrentWatch = FState.get();
  ::SetConsoleCtrlHandler(ControlHandler, TRUE);
}

TSignalWatch::~TSignalWatch() {
  ::SetEvent(FState->finished);
  ::SetConsoleCtrlHandler(ControlHandler, FALSE);
  CurrentWatch = nullptr;
  // A handler of a console's end may still wait on the events.
  if (FState->claimed.load() != ConsoleEnd) {
    ::CloseHandle(FState->finished);
    ::CloseHandle(FState->event);
  }
}

bool TSignalWatch::Interrupted() const {
  return FState->interrupt.load() != NoInterrupt;
}

void TSignalWatch::CallsUnderWay() {
  FState->calls = true;
}

void TSignalWatch::GivingUpOnCalls(bool on) {
  FState->givingUp = on;
}

int TSignalWatch::ExitCode() const {
  return ExitCodeOf(FState->interrupt.load());
}

std::string TSignalWatch::Name() const {
  switch (FState->interrupt.load()) {
  case CtrlBreak:
    return "Ctrl-Break";
  case ConsoleEnd:
    return "the console's closing";
  default:
    return "Ctrl-C";
  }
}

TWaitHandle TSignalWatch::Handle() const {
  return FState->event;
}

void TSignalWatch::OnInterrupt(std::function<void()> heard) {
  const std::lock_guard<std::mutex> lock(FState->hookLock);
  FState->heard = std::move(heard);
}

void TSignalWatch::BeforeQuitting(std::function<void()> lastWords) {
  const std::lock_guard<std::mutex> lock(FState->hookLock);
  FState->lastWords = std::move(lastWords);
}

// The host's wait -----------------------------------------------------------------

struct TMessageWait::TState {
  HANDLE interrupt = nullptr;
};

TMessageWait::TMessageWait(const TSignalWatch& signals) : FState(std::make_unique<TState>()) {
  FState->interrupt = signals.Handle();
}

TMessageWait::~TMessageWait() = default;

// The system's queue wakes the thread by itself.
TMessageWait::TWaiting::TWaiting(TMessageWait& wait) : FWait(wait) {}
TMessageWait::TWaiting::~TWaiting() = default;

void TMessageWait::Rearm() {}

void TMessageWait::Wait(std::optional<std::chrono::milliseconds> timeout) {
  // MWMO_INPUTAVAILABLE: a message already in the queue ends the wait too,
  // not only one that came since the queue was last looked at.
  const DWORD ms = timeout ? static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
                                 timeout->count(), 0, 24L * 3600 * 1000))
                           : INFINITE;
  ::MsgWaitForMultipleObjectsEx(1, &FState->interrupt, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

// Environment ---------------------------------------------------------------------

std::optional<std::string> EnvironmentValue(const char* variable) {
  const std::wstring name = Wide(variable);
  const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0)
    return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                      : std::optional<std::string>("");
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value.data(), size);
  value.resize(length < size ? length : 0);
  return Utf8(value);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr)
      ::LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i)
    args.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}
