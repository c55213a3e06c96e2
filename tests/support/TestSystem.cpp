/*
 * Answers questions about the running process through POSIX and the dynamic loader. Exported names
 * are the exception: they come from running nm and parsing its output.
 */
#include "tests/support/TestSystem.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <stdexcept>

namespace testsys {

void SetEnv(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) {
  unsetenv(name.c_str());
}

int ProcessId() {
  return static_cast<int>(getpid());
}

bool LibraryLoaded(const std::string& file) {
  // RTLD_NOLOAD gives a handle only if the library is already loaded. That handle counts as a
  // reference, so it must be closed below or the library would stay loaded.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr)
    return false;
  dlclose(module);
  return true;
}

std::vector<std::string> ExportedNames(const std::string& file) {
  // Error output is merged in, so a complaint from nm arrives as a line that does not have exactly
  // three fields and is thrown with its text.
  const std::string command = "nm -D --defined-only '" + file + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> nm(popen(command.c_str(), "r"), pclose);
  if (nm == nullptr)
    throw std::runtime_error("cannot run nm");
  std::vector<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, nm.get()) != nullptr) {
    // "<address> <type> <name>"; anything else is nm's complaint.
    std::istringstream fields(line);
    std::string address, type, name, rest;
    if (!(fields >> address >> type >> name) || (fields >> rest))
      throw std::runtime_error("nm: " + std::string(line));
    names.push_back(name);
  }
  return names;
}

bool UnderWine() {
  return false;
}

} // namespace testsys

long testsys::PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
