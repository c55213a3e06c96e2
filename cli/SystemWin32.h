// What the Windows files of dulmo's system seam share: UTF-8 and the
// system's wide texts, the system's error texts, handles that close
// themselves, and the console that the control handler gives back.
// <windows.h> comes first: the platform seam's names are written
// winapi::..., Win32's ::...
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace winsys {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
// The system's text of a Win32 error, without its line end.
std::string SystemText(DWORD code);
void WriteStderr(const char* text);

// A handle closed when it goes.
class THandle {
public:
  explicit THandle(HANDLE handle = nullptr) : FHandle(handle) {}
  ~THandle() {
    if (FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE)
      ::CloseHandle(FHandle);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return FHandle; }

private:
  HANDLE FHandle;
};

HANDLE StreamHandle(std::FILE* stream);
bool IsConsole(HANDLE handle);

// What TStandardStreams changed given back (ConsoleWin32.cpp; also when a
// second interrupt ends the program at once).
void RestoreConsoles();
// Writes out standard output's buffer on a thread of its own and waits for
// it a little: a write blocked on a full pipe holds the stream's lock, and
// the program must end all the same.
void FlushStdoutBriefly();

} // namespace winsys
