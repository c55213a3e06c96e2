#include "component/DulmoComand.h"
#include "platform/WinApi.h"
#include "tests/support/Directories.h"
#include "tests/support/FakeHost.h"
#include "tests/support/TestSystem.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using fakes::Dir;
using fakes::LibraryFile;

using TVersion = int32_t (*)();

// What LoadLibraryA gives when it finds no file: Win32's loader gives 0 for
// every failure, the stand-in 2 (and 0 for a file it cannot load).
#ifdef _WIN32
constexpr HMODULE NotFound = 0;
#else
constexpr HMODULE NotFound = 2;
#endif

// Releases a module handle however the test ends.
class Module {
public:
  explicit Module(HMODULE handle) : FHandle(handle) {}
  ~Module() {
    // Values below 32 are failure codes such as 0 and 2, so there is no module to release.
    if (FHandle >= 32)
      FreeLibrary(FHandle);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  HMODULE Handle() const { return FHandle; }

private:
  HMODULE FHandle;
};

// Asks for a new connection: handle -1, no command, request or reply, and three zero lengths.
// Returns the library's own result; a library that writes no handle leaves the -1 for the caller
// to see. Throws for a module without the entry point.
int32_t OpeningCall(HMODULE module, int32_t& handle) {
  const auto proc = reinterpret_cast<TDulmoComand>(GetProcAddress(module, DULMO_ENTRY_NAME));
  if (proc == nullptr)
    throw std::runtime_error("no entry point");
  handle = -1;
  int32_t lengths[3] = {0, 0, 0};
  return proc(&handle, nullptr, &lengths[0], nullptr, &lengths[1], nullptr, &lengths[2]);
}

TEST(LoadLibrary, FailureCodes) {
  TempDirectory empty;
  CurrentDirectory inEmpty(empty.Path());
  const struct {
    const char* what;
    std::string file;
    HMODULE code;
  } cases[] = {
      {"bare name found nowhere", "NO_SUCH_LIBRARY_4711.DLL", NotFound},
      {"full path to no file", (empty.Path() / "DULMO32.DLL").string(), NotFound},
      {"empty name", "", NotFound},
      {"full path to a file that is no library", LibraryFile("notalib"), 0},
  };
  for (const auto& c : cases) {
    const Module module(LoadLibraryA(c.file.c_str()));
    EXPECT_EQ(module.Handle(), c.code) << c.what;
  }
}

TEST(LoadLibrary, FileThatIsNoLibraryInTheCurrentDirectoryGivesCode0) {
  CurrentDirectory inNotalib(Dir("notalib"));
  const Module module(LoadLibraryA(DULMO_LIBRARY_NAME));
  EXPECT_EQ(module.Handle(), 0);
  EXPECT_FALSE(LastLoadError().empty());
}

TEST(LoadLibrary, BareNameIsFoundInTheCurrentDirectory) {
  CurrentDirectory inNoexport(Dir("noexport"));
  const Module module(LoadLibraryA(DULMO_LIBRARY_NAME));
  ASSERT_GE(module.Handle(), 32);
  const auto version = reinterpret_cast<TVersion>(GetProcAddress(module.Handle(), "DulmoVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 1);
  EXPECT_EQ(GetProcAddress(module.Handle(), DULMO_ENTRY_NAME), nullptr);
}

// Two libraries of the same file name in different directories are two
// modules: which one a bare name loads depends on the current directory.
// On Windows a bare name gives the module of that name already loaded,
// wherever the current directory is.
TEST(LoadLibrary, SameBareNameInTwoDirectories) {
  HMODULE first = 0;
  {
    CurrentDirectory inOpen18(Dir("open18"));
    first = LoadLibraryA(DULMO_LIBRARY_NAME);
  }
  const Module open18(first);
  HMODULE second = 0;
  {
    CurrentDirectory inOpenNeg(Dir("openneg"));
    second = LoadLibraryA(DULMO_LIBRARY_NAME);
  }
  const Module openNeg(second);
  // Both handles are already in a Module here, so leaving the test at a failed check still
  // releases them.
  ASSERT_GE(open18.Handle(), 32);
  ASSERT_GE(openNeg.Handle(), 32);
  int32_t handle = 0;
  EXPECT_EQ(OpeningCall(open18.Handle(), handle), 18);
  EXPECT_EQ(handle, 5);
#ifdef _WIN32
  EXPECT_EQ(openNeg.Handle(), open18.Handle());
#else
  EXPECT_NE(open18.Handle(), openNeg.Handle());
  // The openneg library returns 0 and leaves the -1 that OpeningCall put in; open18 would give 18
  // and 5.
  EXPECT_EQ(OpeningCall(openNeg.Handle(), handle), 0);
  EXPECT_EQ(handle, -1);
#endif
}

TEST(LoadLibrary, FullPathLoadsThatFileWhateverTheCurrentDirectory) {
  // This directory holds a library of the bare name too, but without the entry point; were it
  // loaded instead, OpeningCall would throw.
  CurrentDirectory inNoexport(Dir("noexport"));
  const Module module(LoadLibraryA(LibraryFile("open18").c_str()));
  ASSERT_GE(module.Handle(), 32);
  int32_t handle = 0;
  EXPECT_EQ(OpeningCall(module.Handle(), handle), 18);
}

// Undoes SetDllDirectoryA however the test ends.
class DllDirectory {
public:
  explicit DllDirectory(const char* pathName) { SetDllDirectoryA(pathName); }
  // Null brings back the plain search; an empty name would instead keep the current directory out
  // of it.
  ~DllDirectory() { SetDllDirectoryA(nullptr); }
  DllDirectory(const DllDirectory&) = delete;
  DllDirectory& operator=(const DllDirectory&) = delete;
};

// A host names the directory of the library it means; from then on the
// current directory no longer decides, until the plain search is restored.
TEST(SetDllDirectory, ComesBeforeTheCurrentDirectoryAndTakesItsPlace) {
  // Must outlive the table, which holds pointers into this string.
  const std::string open18 = Dir("open18").string();
  const struct {
    const char* what;
    const char* set;  // what SetDllDirectoryA gets
    bool thenRestore; // SetDllDirectoryA(nullptr) before the load
    int32_t opening;  // result of the loaded library's opening call, -1: none loaded
  } cases[] = {
      {"named directory wins over the current one", open18.c_str(), false, 18},
      {"relative name follows the current directory", "../open18", false, 18},
      {"empty name takes the current directory out", "", false, -1},
      {"null restores the plain search", open18.c_str(), true, 0},
  };
  // The library here opens with 0 and the one in open18 with 18, so the result tells which
  // directory won. The relative name ../open18 also starts from here.
  CurrentDirectory inOpenNeg(Dir("openneg"));
  for (const auto& c : cases) {
    const DllDirectory set(c.set);
    if (c.thenRestore)
      SetDllDirectoryA(nullptr);
    // Released at the end of the round, before set is undone. On Windows a module still loaded
    // under this name would answer the next case's bare name.
    const Module module(LoadLibraryA(DULMO_LIBRARY_NAME));
    if (c.opening < 0) {
      if (testsys::UnderWine())
        continue; // wine's loader keeps the current directory in the search
      EXPECT_EQ(module.Handle(), NotFound) << c.what;
      continue;
    }
    ASSERT_GE(module.Handle(), 32) << c.what;
    int32_t handle = 0;
    EXPECT_EQ(OpeningCall(module.Handle(), handle), c.opening) << c.what;
  }
}

TEST(GetProcAddress, UnknownNamesAndFailureCodesGiveNull) {
  const Module module(LoadLibraryA(LibraryFile("noexport").c_str()));
  ASSERT_GE(module.Handle(), 32);
  EXPECT_EQ(GetProcAddress(module.Handle(), "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetProcAddress(0, "DulmoVersion"), nullptr);
  EXPECT_EQ(GetProcAddress(2, "DulmoVersion"), nullptr);
}

TEST(FreeLibrary, CountsLoadsAndRefusesFailureCodes) {
  const std::string file = LibraryFile("noexport");
  const HMODULE first = LoadLibraryA(file.c_str());
  const HMODULE second = LoadLibraryA(file.c_str());
  ASSERT_GE(first, 32);
  EXPECT_EQ(second, first) << "a library already loaded gives the same module";
  // Takes the count of loads from 2 to 1, so the module stays and second remains usable.
  EXPECT_TRUE(FreeLibrary(first));
  // Still loaded once: its functions still run.
  const auto version = reinterpret_cast<TVersion>(GetProcAddress(second, "DulmoVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 1);
  EXPECT_TRUE(FreeLibrary(second));

  EXPECT_FALSE(FreeLibrary(0));
  EXPECT_FALSE(FreeLibrary(2));
}

// A name that fits is reported by its length without the closing zero, one that does not by the
// room it needs with the zero. For C:\Windows that is 10 with the big buffer and 11 with the small
// one.
TEST(Directories, ReportTheirLengthOrTheRoomNeeded) {
  for (auto query : {GetWindowsDirectoryA, GetSystemDirectoryA}) {
    char big[512] = {};
    const unsigned length = query(big, sizeof big);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::string(big).size(), length);

    char small[2] = {'x', 'y'};
    EXPECT_EQ(query(small, sizeof small), length + 1) << "room for the name and its zero";
    EXPECT_EQ(small[0], 'x') << "a buffer too small is left alone";
  }
}

TEST(Files, ProgramNameExistsAndPathsJoin) {
  EXPECT_TRUE(FileExists(ProgramFileName()));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists(DULMO_FAKES_DIR)) << "a directory is no file";
  // The path keeps its last separator, or the colon of a bare drive, so that the file name can be
  // put straight behind it.
  const struct {
    const char* file;
    const char* path; // ExtractFilePath(file)
  } paths[] = {
      {"c.dll", ""},
#ifdef _WIN32
      {"C:\\a\\b\\c.dll", "C:\\a\\b\\"},
      {"C:/a/b/c.dll", "C:/a/b/"},
      {"C:c.dll", "C:"},
#else
      {"/a/b/c.dll", "/a/b/"},
      {"/c.dll", "/"},
#endif
  };
  for (const auto& c : paths)
    EXPECT_EQ(ExtractFilePath(c.file), c.path) << c.file;
  // A separator is added where the directory does not end in one. An empty directory and C: get
  // none, since /c and C:\c would name a file in the root.
  const struct {
    const char* directory;
    const char* joined; // JoinPath(directory, "c")
  } joins[] = {
      {"", "c"},
#ifdef _WIN32
      {"C:\\a\\b", "C:\\a\\b\\c"},
      {"C:\\a\\b\\", "C:\\a\\b\\c"},
      {"C:/a/b/", "C:/a/b/c"},
      {"C:", "C:c"},
#else
      {"/a/b", "/a/b/c"},
      {"/a/b/", "/a/b/c"},
      {"/", "/c"},
#endif
  };
  for (const auto& c : joins)
    EXPECT_EQ(JoinPath(c.directory, "c"), c.joined) << c.directory;
}

} // namespace
