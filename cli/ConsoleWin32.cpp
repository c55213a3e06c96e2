// cli/Console.h on Windows: binary streams, and a console that shows UTF-8
// and takes the line controls.
#include "cli/SystemWin32.h"

#include "cli/Console.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <mutex>

using namespace winsys;

namespace {

// What TStandardStreams changed, to give back at the end (also when a
// second interrupt ends the program at once).
struct TConsoleState {
  std::mutex lock;
  bool outputCodePageSet = false;
  UINT outputCodePage = 0;
  struct TMode {
    HANDLE handle = nullptr;
    DWORD mode = 0;
  };
  TMode modes[2];
};
TConsoleState ConsoleState;

DWORD WINAPI FlushStdout(void*) {
  std::fflush(stdout);
  return 0;
}

} // namespace

namespace winsys {

void RestoreConsoles() {
  std::lock_guard<std::mutex> lock(ConsoleState.lock);
  if (ConsoleState.outputCodePageSet)
    ::SetConsoleOutputCP(ConsoleState.outputCodePage);
  ConsoleState.outputCodePageSet = false;
  for (TConsoleState::TMode& saved : ConsoleState.modes) {
    if (saved.handle != nullptr)
      ::SetConsoleMode(saved.handle, saved.mode);
    saved.handle = nullptr;
  }
}

void FlushStdoutBriefly() {
  const HANDLE thread = ::CreateThread(nullptr, 0, FlushStdout, nullptr, 0, nullptr);
  if (thread == nullptr)
    return;
  ::WaitForSingleObject(thread, 500);
  ::CloseHandle(thread);
}

} // namespace winsys

TStandardStreams::TStandardStreams() {
  // Typed input stays text (Ctrl-Z ends it, CR LF becomes LF); a pipe or a
  // file is read as the bytes it holds.
  if (!IsConsole(StreamHandle(stdin)))
    _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::lock_guard<std::mutex> lock(ConsoleState.lock);
  std::FILE* const streams[2] = {stdout, stderr};
  for (int i = 0; i < 2; ++i) {
    const HANDLE handle = StreamHandle(streams[i]);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
      continue;
    if (!ConsoleState.outputCodePageSet) {
      ConsoleState.outputCodePage = ::GetConsoleOutputCP();
      ConsoleState.outputCodePageSet = ::SetConsoleOutputCP(CP_UTF8) != 0;
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
        ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
      ConsoleState.modes[i] = {handle, mode};
  }
}

TStandardStreams::~TStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  RestoreConsoles();
}

bool IsTerminal(std::FILE* stream) {
  // A console that takes the line controls (those of the progress line).
  DWORD mode = 0;
  const HANDLE handle = StreamHandle(stream);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) &&
         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int FlushStandardOutputBuffer() {
  // Nothing waiting: no write.
  if (std::fflush(stdout) != 0)
    return errno != 0 ? errno : EIO;
  return 0;
}
