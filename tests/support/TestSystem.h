// What the tests need of the operating system besides the platform's seam:
// the environment, the process number, whether a library is loaded and what
// it exports, its peak memory.
// One source file per system (TestSystem.cpp, TestSystemWin32.cpp).
#pragma once

#include <string>
#include <vector>

namespace testsys {

// Sets or removes an environment variable of this process, where a library
// loaded in it reads it too.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);
int ProcessId();
// Whether the library file is loaded in this process; loads nothing.
bool LibraryLoaded(const std::string& file);
// The names a library file exports, in the order of its table; throws
// std::runtime_error when they cannot be read.
std::vector<std::string> ExportedNames(const std::string& file);
// Whether this Windows program runs under wine, whose loader differs from
// Windows' in places.
bool UnderWine();
// The most memory this process has held so far, in KiB.
long PeakMemoryKiB();

} // namespace testsys
