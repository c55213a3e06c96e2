// Dynamic libraries, directories and files: the stand-ins over dlopen and
// the file system.
#include "platform/WinApi.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Guards LoadError, which all threads share: a failed load replaces the text of the one before,
// and a successful load does not clear it.
std::mutex LoadErrorLock;
std::string LoadError;

// What SetDllDirectoryA set: whether it is in force, and the directory.
std::mutex DllDirectoryLock;
bool DllDirectorySet = false;
std::string DllDirectory;

void SetLoadError(std::string text) {
  std::lock_guard<std::mutex> lock(LoadErrorLock);
  LoadError = std::move(text);
}

// Returns the length without the NUL when it copied, or the size needed with the NUL when buffer
// is null or too small, and then leaves the buffer untouched. For "/a/b", size 5 copies and
// returns 4; size 4 copies nothing and returns 5.
unsigned CopyDirectory(const char* directory, char* buffer, unsigned size) {
  const auto length = static_cast<unsigned>(std::strlen(directory));
  if (buffer == nullptr || length + 1 > size)
    return length + 1;
  std::memcpy(buffer, directory, length + 1);
  return length;
}

std::string CurrentDirectory() {
  std::array<char, 4096> buffer{};
  if (getcwd(buffer.data(), buffer.size()) == nullptr)
    return {};
  return buffer.data();
}

// Where a bare library name is looked for, in order, before the dynamic
// linker's own search. Empty entries are skipped.
std::array<std::string, 5> LibrarySearchDirectories() {
  // Zero-filled, so a directory too long for its buffer reads as an empty entry, which the search
  // skips.
  std::array<char, 256> windows{};
  std::array<char, 256> system{};
  GetWindowsDirectoryA(windows.data(), windows.size());
  GetSystemDirectoryA(system.data(), system.size());
  bool set = false;
  std::string directory;
  {
    // Both values are copied under one lock, so that the flag and the directory come from the same
    // SetDllDirectoryA call.
    std::lock_guard<std::mutex> lock(DllDirectoryLock);
    set = DllDirectorySet;
    directory = DllDirectory;
  }
  return {ExtractFilePath(ProgramFileName()), directory, system.data(), windows.data(),
          set ? std::string() : CurrentDirectory()};
}

// A file that exists but does not load gives 0, while LoadLibraryA gives 2 for one not found; both
// are below 32, which GetProcAddress and FreeLibrary refuse as handles.
HMODULE Open(const std::string& fileName) {
  void* module = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* error = dlerror();
    SetLoadError(error != nullptr ? error : "cannot load " + fileName);
    return 0;
  }
  return reinterpret_cast<HMODULE>(module);
}

} // namespace

namespace winapi {

HMODULE LoadLibraryA(const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') {
    SetLoadError("no file name");
    return 2;
  }
  const std::string name(fileName);
  if (name.find(PathDelim) != std::string::npos)
    return FileExists(name) ? Open(name) : (SetLoadError(name + ": not found"), 2);
  for (const std::string& directory : LibrarySearchDirectories()) {
    if (directory.empty())
      continue;
    const std::string candidate = JoinPath(directory, name);
    // The first directory that holds the file decides: if it fails to load there, later
    // directories are not tried.
    if (FileExists(candidate))
      return Open(candidate);
  }
  // Last, the dynamic linker's own search (LD_LIBRARY_PATH, the cache, ...).
  if (void* module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))
    return reinterpret_cast<HMODULE>(module);
  SetLoadError(name + ": not found");
  return 2;
}

// A null pathName puts the current directory back into the search; otherwise pathName is searched
// right after the program's directory and the current one is left out.
bool SetDllDirectoryA(const char* pathName) {
  std::lock_guard<std::mutex> lock(DllDirectoryLock);
  DllDirectorySet = pathName != nullptr;
  DllDirectory = pathName != nullptr ? pathName : "";
  return true;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  if (module < 32 || procName == nullptr)
    return nullptr;
  return dlsym(reinterpret_cast<void*>(module), procName);
}

bool FreeLibrary(HMODULE module) {
  if (module < 32)
    return false;
  return dlclose(reinterpret_cast<void*>(module)) == 0;
}

std::string LastLoadError() {
  std::lock_guard<std::mutex> lock(LoadErrorLock);
  return LoadError;
}

int32_t LastLoadErrorCode() {
  return 0;
}

unsigned GetWindowsDirectoryA(char* buffer, unsigned size) {
  return CopyDirectory(DULMO_WINDOWS_DIR, buffer, size);
}

unsigned GetSystemDirectoryA(char* buffer, unsigned size) {
  return CopyDirectory(DULMO_SYSTEM_DIR, buffer, size);
}

std::string ProgramFileName() {
  std::array<char, 4096> buffer{};
  // readlink writes no terminating NUL, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0)
    return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// stat follows symbolic links, so a link to a regular file counts, while a directory does not.
bool FileExists(const std::string& fileName) {
  struct stat info {};
  return !fileName.empty() && stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Keeps the trailing delimiter, so JoinPath adds none: "/opt/app/run" gives "/opt/app/". A name
// without a delimiter gives an empty string.
std::string ExtractFilePath(const std::string& fileName) {
  const auto slash = fileName.rfind(PathDelim);
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == PathDelim)
    return directory + name;
  return directory + PathDelim + name;
}

} // namespace winapi
