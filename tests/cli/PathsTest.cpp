// Every path the user gives names what it names from the directory dulmo
// was started in, as the file system resolves it, although dulmo changes
// to the library directory before it activates the component.
#include "tests/cli/CliSupport.h"

#include <filesystem>

namespace clitest {
namespace {

using PathsTest = CliTest;

TEST_F(PathsTest, PathsNameWhatTheyNameWhereDulmoStarted) {
  namespace fs = std::filesystem;
  // Here a library that cannot open (code 18); in lib/ the simulated
  // server; link points into lib/, so link/.. is lib/ for the kernel and
  // here for a lexical reading.
  fs::copy_file(fakes::LibraryFile("open18"), Path("DULMO32.DLL"));
  fs::create_directories(Path("lib/sub"));
  fs::copy_file(fs::path(SimDir()) / "DULMO32.DLL", Path("lib/DULMO32.DLL"));
  fs::create_directory_symlink(Path("lib/sub"), Path("link"));
  File("s.dls", "Card,Echo, 01 -> 01\n");
  File("desk.txt", "device 1 Desk\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> scenario; // DULMO_SIM_SCENARIO
    int exitCode;
    std::string out;    // what standard output holds
    std::string report; // where the JUnit report is to be, "" for none
  };
  const Case cases[] = {
      {"-L through a link and ..",
       {"-L", "link/..", "exec", "Card,Echo,", "01"},
       {},
       0,
       "01 \n",
       ""},
      {"DULMO_SIM_SCENARIO relative to the start",
       {"-L", "lib", "devices"},
       "desk.txt",
       0,
       "Desk on COM1",
       ""},
      {"--junit relative to the start",
       {"-L", "lib", "run", "s.dls", "--junit", "r.xml"},
       {},
       0,
       "1 passed",
       "r.xml"},
      {"--junit through a link and ..",
       {"-L", "lib", "run", "s.dls", "--junit", "link/../r.xml"},
       {},
       0,
       "1 passed",
       "lib/r.xml"},
  };
  for (const Case& c : cases) {
    for (const char* stale : {"r.xml", "lib/r.xml", "lib/sub/r.xml"})
      fs::remove(Path(stale));
    TLaunch launch = Sim({});
    launch.args = c.args;
    launch.env["DULMO_SIM_SCENARIO"] = c.scenario;
    const TResult r = Execute(Program(), launch);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << Describe(r);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << Describe(r);
    for (const char* place : {"r.xml", "lib/r.xml"})
      EXPECT_EQ(fs::exists(Path(place)), c.report == place) << c.what << ": " << place;
  }
}

// "-" is no file for --junit: standard output carries the steps.
TEST_F(PathsTest, JunitToStandardOutputIsRefused) {
  File("s.dls", "Card,Echo, 01 -> 01\n");
  const TResult r = Execute(Program(), Sim({"run", "s.dls", "--junit", "-"}));
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_EQ(r.err, "dulmo: --junit needs a file: standard output carries the lines of the steps\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(Path("-")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(SimDir()) / "-"));
}

} // namespace
} // namespace clitest
