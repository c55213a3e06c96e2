#include <windows.h>
// After windows.h, which it builds on.
#include <psapi.h>

#include "tests/support/TestSystem.h"

#include <stdlib.h>

#include <stdexcept>

namespace testsys {

// Through the C runtime, which a library of the same runtime reads from, and
// which passes the change on to the process's own environment.
void SetEnv(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

void UnsetEnv(const std::string& name) {
  _putenv_s(name.c_str(), ""); // an empty value removes the variable
}

int ProcessId() {
  return static_cast<int>(::GetCurrentProcessId());
}

bool LibraryLoaded(const std::string& file) {
  return ::GetModuleHandleA(file.c_str()) != nullptr;
}

std::vector<std::string> ExportedNames(const std::string& file) {
  // Mapped as an image without running it: the export table as loaded.
  const HMODULE module = ::LoadLibraryExA(file.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (module == nullptr)
    throw std::runtime_error("cannot map " + file);
  struct Release {
    HMODULE module;
    ~Release() { ::FreeLibrary(module); }
  } release{module};
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  std::vector<std::string> names;
  if (directory.Size == 0)
    return names;
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  const auto* nameAddresses = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    names.emplace_back(reinterpret_cast<const char*>(base + nameAddresses[i]));
  return names;
}

bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace testsys

long testsys::PeakMemoryKiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    return 0;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}
