// cli/Files.h on Windows: the C runtime's wide file calls (their errno
// texts are those of Linux: "No such file or directory") and the system's
// names of files.
#include "cli/SystemWin32.h"

#include "cli/Files.h"
#include "cli/Process.h"
#include "platform/WinApi.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

using namespace winsys;

namespace {

// Closes a C runtime file descriptor when it goes.
class TFd {
public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd > 2)
      _close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // The descriptor is handed on; it is no longer closed here.
  int Release() { return std::exchange(FFd, -1); }

private:
  int FFd;
};

constexpr std::size_t Chunk = 65536;

// Reads fd to its end, at most `most` bytes (then one more ends it).
// Returns 0 or the errno of a failed read.
int ReadToEnd(int fd, std::size_t most, std::string& bytes) {
  std::size_t used = 0;
  bytes.resize(std::min(Chunk, most));
  for (;;) {
    if (used == bytes.size()) {
      if (used >= most)
        return 0;
      bytes.resize(std::min(bytes.size() + std::max(bytes.size(), Chunk), most));
    }
    const unsigned ask = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - used, 1 << 30));
    const int n = _read(fd, bytes.data() + used, ask);
    if (n == 0) {
      bytes.resize(used);
      return 0;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      bytes.resize(used);
      return errno != 0 ? errno : EIO;
    }
    used += static_cast<std::size_t>(n);
  }
}

// A pipe or a console gives no sign that it has something to read, so
// their reading goes to a thread of its own while the caller waits for it
// or for the interrupt. An interrupted reading is left to its thread,
// which holds the descriptor and the bytes, until the program ends.
struct TBackgroundRead {
  int fd = -1;
  bool ownsFd = false;
  std::size_t most = 0;
  std::string bytes;
  int error = 0;
  THandle done{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
};

DWORD WINAPI BackgroundRead(void* parameter) {
  const std::unique_ptr<std::shared_ptr<TBackgroundRead>> held(
      static_cast<std::shared_ptr<TBackgroundRead>*>(parameter));
  TBackgroundRead& read = **held;
  read.error = ReadToEnd(read.fd, read.most, read.bytes);
  if (read.ownsFd)
    _close(read.fd);
  ::SetEvent(read.done.Get());
  return 0;
}

// True when the reading ended, false when the interrupt came first.
bool ReadInBackground(const std::shared_ptr<TBackgroundRead>& read, HANDLE interrupt) {
  auto held = std::make_unique<std::shared_ptr<TBackgroundRead>>(read);
  const HANDLE thread = ::CreateThread(nullptr, 0, BackgroundRead, held.get(), 0, nullptr);
  if (thread == nullptr) {
    read->error = ReadToEnd(read->fd, read->most, read->bytes); // no thread: read here
    return true;
  }
  held.release(); // the thread's now
  ::CloseHandle(thread);
  const HANDLE handles[2] = {interrupt, read->done.Get()};
  if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0)
    return false;
  // A console ends a read at Ctrl-C as if at the end of the input; the
  // control handler's note comes on its own thread a moment later.
  if (IsConsole(reinterpret_cast<HANDLE>(_get_osfhandle(read->fd))) &&
      ::WaitForSingleObject(interrupt, 250) == WAIT_OBJECT_0)
    return false;
  return true;
}

} // namespace

TReadResult ReadWholeFile(const std::string& file, std::size_t limit, const TSignalWatch* signals,
                          std::string& bytes) {
  TReadResult result;
  const bool standardInput = file == "-";
  const std::string name = standardInput ? "standard input" : file;
  const auto fail = [&](int error) {
    result.end = TReadResult::TEnd::Failed;
    result.error = "cannot read " + name + ": " + std::strerror(error);
    bytes.clear();
    return result;
  };
  const auto tooLong = [&](std::optional<std::uint64_t> size) {
    result.end = TReadResult::TEnd::TooLong;
    result.size = size;
    bytes.clear();
    return result;
  };
  struct _stat64 info {};
  if (!standardInput && _wstat64(Wide(file).c_str(), &info) == 0 && (info.st_mode & _S_IFDIR)) {
    result.end = TReadResult::TEnd::Failed;
    result.error = "cannot read " + name + ": it is a directory";
    return result;
  }
  TFd fd(standardInput ? 0 : _wopen(Wide(file).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
  if (fd.Get() < 0 || _fstat64(fd.Get(), &info) != 0)
    return fail(errno);
  const std::size_t most = limit + 1;
  if (info.st_mode & _S_IFREG) {
    // A file's size is known (one more byte sees its end).
    if (static_cast<std::uint64_t>(info.st_size) > limit)
      return tooLong(static_cast<std::uint64_t>(info.st_size));
    if (const int error = ReadToEnd(fd.Get(), most, bytes); error != 0)
      return fail(error);
  } else if (signals == nullptr) {
    if (const int error = ReadToEnd(fd.Get(), most, bytes); error != 0)
      return fail(error);
  } else {
    auto read = std::make_shared<TBackgroundRead>();
    read->ownsFd = !standardInput;
    read->fd = standardInput ? fd.Get() : fd.Release();
    read->most = most;
    if (!ReadInBackground(read, signals->Handle())) {
      result.end = TReadResult::TEnd::Interrupted;
      bytes.clear();
      return result;
    }
    if (read->error != 0)
      return fail(read->error);
    bytes = std::move(read->bytes);
  }
  if (bytes.size() > limit)
    return tooLong(std::nullopt);
  return result;
}

TOutputFile::~TOutputFile() {
  if (FFd >= 0)
    _close(FFd);
}

bool TOutputFile::Open(const std::string& file, std::string& error) {
  FFd = _wopen(Wide(file).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
  if (FFd < 0)
    error = std::strerror(errno);
  return FFd >= 0;
}

bool TOutputFile::Write(std::string_view bytes, std::string& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const unsigned ask = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1 << 30));
    const int n = _write(FFd, bytes.data() + done, ask);
    if (n <= 0) {
      error = std::strerror(n < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool TOutputFile::Close(std::string& error) {
  const int fd = FFd;
  FFd = -1;
  if (_close(fd) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& file, const std::string& text, std::string& error) {
  TOutputFile out;
  return out.Open(file, error) && out.Write(text, error) && out.Close(error);
}

namespace {

// The name as the file system makes it absolute from the current
// directory (Windows resolves ".." by the name alone); empty on failure.
std::wstring FullPath(const std::wstring& path) {
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0)
    return {};
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size)
    return {};
  full.resize(length);
  return full;
}

// "C:\x", "C:/x", "\\server\share": a name that no current directory or
// drive changes.
bool FullyQualified(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1]))
    return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         separator(path[2]);
}

} // namespace

bool AbsoluteFromHere(const std::string& path, std::string& absolute, std::string& error) {
  if (FullyQualified(path)) {
    absolute = path;
    return true;
  }
  const std::wstring full = FullPath(Wide(path));
  if (full.empty()) {
    error = "cannot name " + path + " from the current directory: " + SystemText(::GetLastError());
    return false;
  }
  absolute = Utf8(full);
  return true;
}

bool StandardInputIs(const std::string& file) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE || ::GetFileType(input) != FILE_TYPE_DISK)
    return false;
  const HANDLE named =
      ::CreateFileW(Wide(file).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  const bool known =
      ::GetFileInformationByHandle(input, &a) != 0 && ::GetFileInformationByHandle(named, &b) != 0;
  ::CloseHandle(named);
  return known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

TPathKind PathKind(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return TPathKind::Missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TPathKind::Directory : TPathKind::Other;
}

bool ResolveDirectory(const std::string& dir, std::string& absolute, std::string& error) {
  const std::wstring wide = Wide(dir);
  struct _stat64 info {};
  if (_wstat64(wide.c_str(), &info) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!(info.st_mode & _S_IFDIR)) {
    error = std::strerror(ENOTDIR);
    return false;
  }
  std::wstring full = FullPath(wide);
  // Links and junctions resolved as the file system resolves them.
  const THandle handle(::CreateFileW(full.c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.Get() != INVALID_HANDLE_VALUE) {
    std::vector<wchar_t> final(32768);
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle.Get(), final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    if (length > 0 && length < final.size()) {
      std::wstring resolved(final.data(), length);
      if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0)
        resolved = L"\\\\" + resolved.substr(8);
      else if (resolved.rfind(L"\\\\?\\", 0) == 0)
        resolved = resolved.substr(4);
      full = resolved;
    }
  }
  if (full.empty()) {
    error = SystemText(::GetLastError());
    return false;
  }
  absolute = Utf8(full);
  return true;
}

bool FileInDirectory(const std::string& dir, const std::string& name) {
  const DWORD attributes = ::GetFileAttributesW(Wide(winapi::JoinPath(dir, name)).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool ChangeDirectory(const std::string& dir, std::string& error) {
  if (::SetCurrentDirectoryW(Wide(dir).c_str()))
    return true;
  error = SystemText(::GetLastError());
  return false;
}

void SearchLibrariesIn(const std::string& dir) {
  ::SetDllDirectoryW(Wide(dir).c_str());
}

void MakeEnvironmentPathAbsolute(const char* variable) {
  const std::optional<std::string> value = EnvironmentValue(variable);
  if (!value || value->empty() || FullyQualified(*value))
    return;
  const std::wstring full = FullPath(Wide(*value));
  // Through the C runtime, whose copy of the environment the libraries'
  // getenv reads.
  if (!full.empty())
    _wputenv((Wide(variable) + L"=" + full).c_str());
}
