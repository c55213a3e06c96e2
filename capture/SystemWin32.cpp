// The client library's calls of the operating system on Windows. Texts
// and file names are UTF-8 here and wide at the system's calls.
#include "capture/System.h"

#include "capture/Wide.h"

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace capture {

namespace {

HMODULE GReal = nullptr;

std::wstring Wide(const std::string& utf8) {
  return Utf16FromUtf8(utf8);
}

std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = length > 0 && text != nullptr ? Utf8FromUtf16(text, length) : "";
  if (text != nullptr)
    LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return out.empty() ? "error " + std::to_string(error) : out;
}

bool WriteAll(HANDLE file, const std::string& bytes, DWORD& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!::WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr)) {
      error = GetLastError();
      return false;
    }
    done += wrote;
  }
  return true;
}

} // namespace

std::optional<std::string> Environment(const char* name) {
  const std::wstring wide = Wide(name);
  const DWORD length = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (length == 0)
    return std::nullopt;
  std::wstring value(length, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide.c_str(), value.data(), length);
  value.resize(got);
  return Utf8FromUtf16(value.data(), value.size());
}

CaptureFile::~CaptureFile() {
  if (FHandle != -1)
    CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}

bool CaptureFile::Take(const std::string& path, bool& taken, std::string& problem) {
  taken = false;
  const HANDLE file =
      CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    problem = "cannot open " + path + ": " + Reason(GetLastError());
    return false;
  }
  // A byte far beyond the end, held until the process ends: a later
  // process finds the file taken or already written.
  OVERLAPPED beyond{};
  beyond.OffsetHigh = 0x40000000;
  LARGE_INTEGER size{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyond) ||
      !GetFileSizeEx(file, &size) || size.QuadPart != 0) {
    CloseHandle(file);
    return true;
  }
  FHandle = reinterpret_cast<intptr_t>(file);
  taken = true;
  return true;
}

bool CaptureFile::Write(const std::string& bytes, std::string& problem) {
  if (FHandle == -1)
    return true;
  DWORD error = 0;
  if (WriteAll(reinterpret_cast<HANDLE>(FHandle), bytes, error))
    return true;
  problem = Reason(error);
  return false;
}

void CaptureFile::Drop() {}

bool ReadFile(const std::string& path, std::string& text, std::string& problem) {
  text.clear();
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    problem = "cannot read " + path + ": " + Reason(GetLastError());
    return false;
  }
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      problem = "cannot read " + path + ": " + Reason(GetLastError());
      CloseHandle(file);
      return false;
    }
    if (got == 0)
      break;
    text.append(buffer, got);
  }
  CloseHandle(file);
  return true;
}

void AppendLine(const std::string& path, const std::string& line) {
  const HANDLE file =
      CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD error = 0;
  WriteAll(file, line + "\n", error);
  CloseHandle(file);
}

void ErrorLine(const std::string& line) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE)
    return;
  DWORD ignored = 0;
  WriteAll(error, line + "\n", ignored);
}

std::vector<std::string> CommandLine() {
  std::vector<std::string> words;
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr)
    return words;
  for (int i = 0; i < count; ++i)
    words.push_back(Utf8FromUtf16(args[i], wcslen(args[i])));
  LocalFree(args);
  return words;
}

uint64_t ProcessNumber() {
  return GetCurrentProcessId();
}

void AtFork(void (*)()) {}

void KeepLoaded() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&KeepLoaded), &self);
}

bool LoadRealLibrary(const std::string& path, std::string& problem) {
  // By its full name: the system's, though a module of the same name (this
  // one) is loaded.
  GReal = LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (GReal == nullptr) {
    problem = "cannot load the system's PC/SC library " + path + ": " + Reason(GetLastError());
    return false;
  }
  if (GetProcAddress(GReal, "DulmoCaptureLibrary") != nullptr) {
    problem = path + " is this library itself, not the system's PC/SC library";
    GReal = nullptr;
    return false;
  }
  return true;
}

void* RealSymbol(const char* name) {
  return GReal != nullptr ? reinterpret_cast<void*>(GetProcAddress(GReal, name)) : nullptr;
}

std::string DefaultRealLibrary() {
  wchar_t dir[MAX_PATH];
  const UINT length = GetSystemDirectoryW(dir, MAX_PATH);
  return Utf8FromUtf16(dir, length) + "\\winscard.dll";
}

} // namespace capture
