// Where the fake card-server libraries of tests/fakes are built, and a
// library held open by the test itself.
#pragma once

#include "platform/WinApi.h"

#include <filesystem>
#include <stdexcept>
#include <string>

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

// A library held open by the test itself, so that what it keeps outlives the
// FreeLibrary of the code under test.
class HeldLibrary {
public:
  explicit HeldLibrary(const std::string& file) : FModule(LoadLibraryA(file.c_str())) {
    if (FModule < 32)
      throw std::runtime_error("cannot load " + file + ": " + LastLoadError());
  }
  ~HeldLibrary() { FreeLibrary(FModule); }
  HeldLibrary(const HeldLibrary&) = delete;
  HeldLibrary& operator=(const HeldLibrary&) = delete;

  template <class F> F Get(const char* name) const {
    void* symbol = GetProcAddress(FModule, name);
    if (symbol == nullptr)
      throw std::runtime_error(std::string("missing symbol ") + name);
    return reinterpret_cast<F>(symbol);
  }

private:
  HMODULE FModule;
};

} // namespace fakes
