// Helpers for tests that load the fake card-server libraries.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fakes {

#ifdef DULMO_FAKES_DIR
// Directory of one fake library (build/fakes/<name>), holding its DULMO32.DLL.
inline std::filesystem::path Dir(const std::string& name) {
  return std::filesystem::path(DULMO_FAKES_DIR) / name;
}
inline std::string LibraryFile(const std::string& name) {
  return (Dir(name) / "DULMO32.DLL").string();
}
#endif

// Makes a directory the current one for the life of the object.
class CurrentDirectory {
public:
  explicit CurrentDirectory(const std::filesystem::path& directory)
      : FPrevious(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~CurrentDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(FPrevious, ignored);
  }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
  std::filesystem::path FPrevious;
};

// An empty directory of its own, removed with the object.
class TempDirectory {
public:
  TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dulmo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a temporary directory");
    FPath = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

// A library held open by the test itself, so that what it keeps outlives the
// FreeLibrary of the code under test.
class HeldLibrary {
public:
  explicit HeldLibrary(const std::string& file) : FModule(dlopen(file.c_str(), RTLD_NOW)) {
    if (FModule == nullptr) {
      const char* error = dlerror();
      throw std::runtime_error(error != nullptr ? error : "dlopen failed: " + file);
    }
  }
  ~HeldLibrary() { dlclose(FModule); }
  HeldLibrary(const HeldLibrary&) = delete;
  HeldLibrary& operator=(const HeldLibrary&) = delete;

  template <class F> F Get(const char* name) const {
    void* symbol = dlsym(FModule, name);
    if (symbol == nullptr)
      throw std::runtime_error(std::string("missing symbol ") + name);
    return reinterpret_cast<F>(symbol);
  }

private:
  void* FModule;
};

} // namespace fakes
