// cli/Program.h on Windows: the capture's winscard.dll put beside the
// program for the run (the loader looks in the program's folder before
// the system's), CreateProcessW, and the copy taken away again. Wine
// takes ours before its own only where WINEDLLOVERRIDES says
// winscard=n,b in the environment that Wine itself was started with.
#include "cli/Program.h"

#include "cli/SystemWin32.h"

#include "cli/Files.h"
#include "cli/Process.h"

#include <map>

namespace {

constexpr const wchar_t* LibraryName = L"winscard.dll";

using winsys::Utf8;
using winsys::Wide;

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Folder(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::string Reason(DWORD error) {
  return winsys::SystemText(error);
}

// An argument as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
  std::string one;
  std::string two;
  return ReadWholeFile(Utf8(a), 64 << 20, nullptr, one).end == TReadResult::TEnd::Done &&
         ReadWholeFile(Utf8(b), 64 << 20, nullptr, two).end == TReadResult::TEnd::Done &&
         one == two;
}

std::wstring ProgramDir() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return Folder(std::wstring(path, length));
}

} // namespace

bool CaptureLibraryDir(std::string& dir, std::string& problem) {
  if (const std::optional<std::string> given = EnvironmentValue("DULMO_CAPTURE_DIR");
      given && !given->empty()) {
    dir = *given;
    if (IsFile(Wide(dir) + L"\\" + LibraryName))
      return true;
    problem = "%DULMO_CAPTURE_DIR% (" + dir + ") holds no winscard.dll";
    return false;
  }
  const std::wstring here = ProgramDir();
  for (const std::wstring& candidate : {here + L"\\capture", here + L"\\..\\capture"}) {
    if (IsFile(candidate + L"\\" + LibraryName)) {
      dir = Utf8(candidate);
      return true;
    }
  }
  problem = "the capture's winscard.dll is neither in " + Utf8(here) + "\\capture nor in " +
            Utf8(here) + "\\..\\capture (set DULMO_CAPTURE_DIR)";
  return false;
}

bool SystemPcscLibrary(std::string& path, std::string& problem) {
  wchar_t dir[MAX_PATH];
  const UINT length = GetSystemDirectoryW(dir, MAX_PATH);
  const std::wstring library = std::wstring(dir, length) + L"\\" + LibraryName;
  if (!IsFile(library)) {
    problem = "the system has no " + Utf8(library);
    return false;
  }
  path = Utf8(library);
  return true;
}

TProgramEnd RunWithLibrary(
    const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& variables,
    const std::string& libraryDir, const TSignalWatch& signals) {
  TProgramEnd end;
  wchar_t found[MAX_PATH];
  if (SearchPathW(nullptr, Wide(args.front()).c_str(), L".exe", MAX_PATH, found, nullptr) == 0) {
    end.error = Reason(GetLastError());
    end.missing = true;
    return end;
  }
  const std::wstring program = found;
  const std::wstring ours = Wide(libraryDir) + L"\\" + LibraryName;
  const std::wstring beside = Folder(program) + L"\\" + LibraryName;
  const bool placed = !IsFile(beside);
  if (!placed && !SameFile(beside, ours)) {
    end.error = "its folder holds a winscard.dll of its own (" + Utf8(beside) + ")";
    return end;
  }
  if (placed && !CopyFileW(ours.c_str(), beside.c_str(), TRUE)) {
    end.error = "cannot put winscard.dll beside it: " + Reason(GetLastError());
    return end;
  }

  std::map<std::wstring, std::wstring> environment;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring text = entry;
      const std::size_t equals = text.find(L'=', 1);
      if (equals != std::wstring::npos)
        environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : variables) {
    if (value)
      environment[Wide(name)] = Wide(*value);
    else
      environment.erase(Wide(name));
  }
  std::wstring block;
  for (const auto& [name, value] : environment)
    block += name + L"=" + value + L'\0';
  block += L'\0';
  std::wstring commandLine = Quoted(program);
  for (std::size_t i = 1; i < args.size(); ++i)
    commandLine += L" " + Quoted(Wide(args[i]));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &process)) {
    end.error = Reason(GetLastError());
  } else {
    // The console's Ctrl-C reaches the program too: dulmo waits for it.
    HANDLE waits[2] = {process.hProcess, static_cast<HANDLE>(signals.Handle())};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
      WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    end.kind = TProgramEnd::TKind::Exited;
    end.code = static_cast<int>(code);
  }
  // The program has ended, so the copy is free again.
  for (int attempt = 0; placed && attempt < 50 && !DeleteFileW(beside.c_str()); ++attempt)
    Sleep(20);
  return end;
}

TScratchDir::TScratchDir() {
  wchar_t temp[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  for (int attempt = 0; attempt < 100 && length > 0; ++attempt) {
    const std::wstring dir = std::wstring(temp, length) + L"dulmo-capture-" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(attempt);
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      FPath = Utf8(dir);
      return;
    }
  }
}

TScratchDir::~TScratchDir() {
  if (FPath.empty())
    return;
  DeleteFileW((Wide(FPath) + L"\\problems").c_str());
  RemoveDirectoryW(Wide(FPath).c_str());
}
