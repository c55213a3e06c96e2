// What a user can get wrong, and libraries that misbehave: each gives a
// clear message and the documented exit code, never a crash. And Ctrl-C:
// the current call finishes, the component is closed, what was done is
// reported.
#include "tests/cli/CliSupport.h"

#include "DownloadAddress.h"

#include <csignal>
#include <filesystem>
#include <thread>

namespace clitest {
namespace {

using BadInputTest = CliTest;

// Runs a table of wrong command lines and scripts through the program. A case passes with exit
// code 2, its message on standard error and nothing on standard output. The files written first
// are the faulty inputs that the table names by relative path.
TEST_F(BadInputTest, BadArgumentsAndScriptsGiveUsageErrors) {
  File("bad-hex.dls", "Card,Echo, 01\nCard,Apdu, 00 A4 0G\n");
  File("quote.dls", "Card,Echo, \"abc\n");
  File("open.dls", "repeat 3\n  Card,Echo, 01\n");
  File("event.dls", "wait CardGone 1 5s\n");
  // One byte more than the 32000 a command takes, to hit the limit from just above.
  File("big.bin", std::string(32001, 'x'));
  // 4294967295 is 2^32 - 1, while the largest count accepted is 2147483647 (2^31 - 1). A
  // conversion that wrapped to a signed 32-bit value would give -1, so the count must be refused
  // by its size.
  File("huge.dls", "Card,Echo, 01\nrepeat 4294967295\n  Card,Echo, 01\nend\n");
  // The length is given because the text holds a NUL, at which a plain C string would end. The
  // first line has 14 characters and the second 23, together 37; in the second line the NUL
  // follows 'Card,Echo, "a', which is 13 characters, hence column 14 in the message.
  File("nul.dls", std::string("Card,Echo, 01\nCard,Echo, \"a\0b\" -> 01\n", 37));
  File("wiat.dls", "wiat CardActive 0 5s\n");
  std::filesystem::create_directory(Path("adir"));
  struct Case {
    std::vector<std::string> args;
    std::string err; // what standard error starts with
  };
  // Several rows sit just outside a limit: an APDU of 3 bytes where 4 are needed, a command of 256
  // characters where 255 fit. Others fix which of two faults is told: a script's error comes
  // before the report path that cannot be written, and of two faulty scripts the one named first
  // is reported.
  const Case cases[] = {
      {{"run", "missing.dls"}, "dulmo: cannot read missing.dls: No such file or directory\n"},
      {{"run", "adir"}, "dulmo: cannot read adir: it is a directory\n"},
      {{"run", "bad-hex.dls"}, "dulmo: bad-hex.dls:2: '0G' in '0G' is no hex byte\n"},
      {{"run", "quote.dls"}, "dulmo: quote.dls:1: text not closed: a '\"' is missing\n"},
      {{"run", "open.dls"}, "dulmo: open.dls:1: repeat without end\n"},
      {{"run", "event.dls"}, "dulmo: event.dls:1: unknown event 'CardGone'"},
      {{"run", "bad-hex.dls", "--junit", "/nonexistent/dir/r.xml"}, "dulmo: bad-hex.dls:2:"},
      {{"run", "event.dls", "quote.dls"}, "dulmo: event.dls:1:"},
      {{"run", "huge.dls"},
       "dulmo: huge.dls:2: write repeat COUNT (0 to 2147483647), the block below it closed by "
       "end\n"},
      {{"run", "nul.dls"},
       "dulmo: nul.dls:2: byte \\x00 in column 14 is not text (in a request: 00 or \"\\x00\")\n"},
      {{"run", "wiat.dls"},
       "dulmo: wiat.dls:1: unknown keyword 'wiat' (keywords: wait, sleep, "
       "timeout, repeat, end; a command has a ',', as in Card,Apdu,)\n"},
      {{"run"}, "scripts is required"},
      {{"run", "a.dls", "--stop-on-fail", "--keep-going"}, "--stop-on-fail excludes --keep-going"},
      {{"frobnicate"},
       "dulmo: unknown command 'frobnicate' (commands: devices, select, tree, "
       "exec, watch, run, probe, atr, convert, capture, replay; see dulmo --help)\n"},
      {{"probe", "--apdu", "00 8"}, "dulmo: --apdu '00 8' is no whole number of hex bytes\n"},
      {{"probe", "--apdu", "00 84 00"}, "dulmo: --apdu '00 84 00': an APDU has 4 to 32000 bytes\n"},
      {{"probe", "--apdu", "GET CHALLENGE"},
       "dulmo: --apdu 'GET CHALLENGE' is no hex (hex bytes: 00 84 00 00 08)\n"},
      {{"probe", "--device", "auto"}, "dulmo: --device takes a device number or all, not 'auto'\n"},
      {{"probe", "--extended-apdu", "00 D6 00 00 02 01 02"},
       "dulmo: --extended-apdu takes an extended-length APDU"},
      {{"probe", "--runs", "0"}, "--runs: Value 0 not in range"},
      {{"probe", "--compare", "missing.json"}, "dulmo: cannot read missing.json"},
      {{}, "dulmo: a command is needed"},
      {{"--frob"}, "dulmo: unknown option '--frob'"},
      {{"--frob", "devices"}, "The following argument was not expected: --frob"},
      {{"exec"}, "command is required"},
      {{"exec", "Card,Echo,", "01", "--text", "x"}, "hex excludes --text"},
      {{"exec", "Card,Echo,", "--interval", "5"}, "--interval requires --repeat"},
      {{"exec", "Card,Echo,", "-n", "0"}, "--repeat: Value 0 not in range"},
      {{"exec", "Card,Echo,", "-o", "octal"}, "--output: octal not in"},
      {{"exec", "Card,Echo,", "-i", "missing.bin"}, "dulmo: cannot read missing.bin"},
      {{"exec", "Card,Echo,", "-i", "big.bin"},
       "dulmo: the request of 32001 bytes is longer than the 32000 a command takes\n"},
      {{"exec", std::string(256, 'C')}, "dulmo: the command is longer than 255 characters\n"},
      {{"watch", "--for", "-1"},
       "dulmo: --for: '-1' is no number of seconds above 0 (see dulmo watch --help)\n"},
  };
  for (const Case& c : cases) {
    // Sim is called for its working directory, against which names such as bad-hex.dls resolve,
    // and for its environment; the arguments it builds are replaced on the next line.
    TLaunch launch = Sim({});
    launch.args = c.args; // without -L: nothing of this reaches a library
    const TResult r = Execute(Program(), launch);
    // One case has no arguments at all, so the label must not read args[0] without asking first.
    EXPECT_EQ(r.exitCode, 2) << (c.args.empty() ? "" : c.args[0]) << "\n" << Describe(r);
    // The text may stand anywhere in standard error, so a row can give just the telling part of a
    // message, such as "scripts is required".
    EXPECT_NE(r.err.find(c.err), std::string::npos) << Describe(r);
    // Scripts such as bad-hex.dls begin with a good step. Empty output shows that the whole script
    // is checked before its first step could print a line.
    EXPECT_EQ(r.out, "");
  }
  // The JUnit file is checked before the server is touched.
  File("ok.dls", "Card,Echo, 01\n");
  // Sim passes -L here and the script is good, which leaves the report's path as the one thing
  // that can fail.
  const TResult junit =
      Execute(Program(), Sim({"run", "ok.dls", "--junit", "/nonexistent/d/r.xml"}));
  EXPECT_EQ(junit.exitCode, 2) << Describe(junit);
  EXPECT_EQ(junit.err, "dulmo: cannot write /nonexistent/d/r.xml: No such file or directory\n");
}

// Libraries that cannot be loaded or opened end the program with code 3, apart from the 2 of a
// usage error. Standard error is compared as a whole, so the component's text must come through
// unchanged and without the "dulmo: " that the program puts before its own messages.
TEST_F(BadInputTest, LibrariesThatCannotBeUsedExitWithTheComponentsText) {
  // The tail shared by the messages about a library that is missing or invalid. It starts with
  // \r\n, so those messages take two lines.
  const std::string download =
      std::string("\r\nPls. download latest version at: ") + DULMO_DOWNLOAD_ADDRESS + "\n";
  std::filesystem::create_directory(Path("empty"));
  struct Case {
    std::string dir;
    std::string scenario;
    std::string err; // exactly
  };
  // The code in "Cannot access" is hexadecimal: 18 becomes 0012. The last row takes the working
  // simulated server and makes it fail through its scenario, whose path is part of the message.
  const Case cases[] = {
      {FakeDir("notalib"), "",
       "Invalid/missing SmartCard library DULMO32.DLL (Error code 0)" + download},
      {FakeDir("noexport"), "",
       "Invalid SmartCard library DULMO32.DLL (version mismatch)" + download},
      {FakeDir("open18"), "", "Cannot access SmartCard Server: 0012\n"},
      {FakeDir("openneg"), "", "Cannot access SmartCard Server: 0000\n"},
      {SimDir(), "frobnicate 1\n",
       "Scenario " + Path("scenario.txt") + ": line 1: unknown keyword 'frobnicate'\n"},
  };
  for (const Case& c : cases) {
    // The failure lies in opening the library, before the commands differ, so the three must give
    // the same code and the same text.
    for (const char* command : {"devices", "tree", "watch"}) {
      // Sim writes the scenario file and sets its variable; the arguments are then replaced, since
      // the library directory changes from case to case.
      TLaunch launch = Sim({command}, c.scenario);
      launch.args = {"-L", c.dir, command};
      const TResult r = Execute(Program(), launch);
      EXPECT_EQ(r.exitCode, 3) << c.dir << " " << command << "\n" << Describe(r);
      EXPECT_EQ(r.err, c.err) << Describe(r);
    }
  }
  // Without -L the component's own search: the current directory first,
  // and where it finds nothing, the component's text.
  TLaunch nowhere = Sim({});
  nowhere.args = {"devices"};
  nowhere.cwd = Path("empty");
  const TResult missing = Execute(Program(), nowhere);
  EXPECT_EQ(missing.exitCode, 3) << Describe(missing);
  EXPECT_EQ(missing.err, "Invalid/missing SmartCard library DULMO32.DLL (Error code 2)" + download);
  // Started in the directory of the simulated server with no -L and no variable, so the library
  // must be found through the current directory.
  TLaunch here = Sim({});
  here.args = {"exec", "Card,Echo,", "01"};
  here.cwd = SimDir();
  const TResult found = Execute(Program(), here);
  EXPECT_EQ(found.exitCode, 0) << Describe(found);
  EXPECT_EQ(found.out, "01 \n");
  // The working directory is the temporary one again, which holds no library, so the reply can
  // come only by way of the variable. The byte differs from the run before to keep the two replies
  // apart.
  TLaunch fromEnv = Sim({});
  fromEnv.args = {"exec", "Card,Echo,", "02"};
  fromEnv.env["DULMO_LIBRARY_DIR"] = SimDir();
  EXPECT_EQ(Execute(Program(), fromEnv).out, "02 \n");
}

// -L names the library that is loaded, relative or not, whatever the
// directory the program was started from holds; a directory without one
// is refused rather than left to the rest of the search. (With a library
// in the system directory: cli_libdir_test.sh.)
TEST_F(BadInputTest, TheLibraryDirectoryNamesTheLibraryThatIsLoaded) {
  // Where the user starts dulmo, a library that fails to open (code 18).
  std::filesystem::copy_file(fakes::LibraryFile("open18"), Path("DULMO32.DLL"));
  // Serves two cases: named by the variable it must lose to -L, and named by -L it must be
  // refused.
  std::filesystem::create_directory(Path("empty"));
  // Relative to the temporary directory because that is where the child starts; a path relative to
  // the test's own directory would lead elsewhere.
  const std::string relative = std::filesystem::relative(SimDir(), FDir.Path()).string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> env; // DULMO_LIBRARY_DIR
    int exitCode;
    std::string out;
    std::string err;
  };
  // The outcome tells which library was loaded. Exit 0 with "01 " is the simulated server, exit 3
  // with 0012 is the copy in the start directory, and a message beginning with "dulmo:" means that
  // none was loaded. In the last row the directory is given as "empty" but reported by its full
  // path.
  const Case cases[] = {
      {"absolute -L", {"-L", SimDir()}, std::nullopt, 0, "01 \n", ""},
      {"relative -L", {"-L", relative}, std::nullopt, 0, "01 \n", ""},
      {"relative -L ending in /", {"-L", relative + "/"}, std::nullopt, 0, "01 \n", ""},
      {"relative DULMO_LIBRARY_DIR", {}, relative, 0, "01 \n", ""},
      {"-L over DULMO_LIBRARY_DIR", {"-L", relative}, Path("empty"), 0, "01 \n", ""},
      {"no -L: the start directory's",
       {},
       std::nullopt,
       3,
       "",
       "Cannot access SmartCard Server: 0012\n"},
      {"-L without a library",
       {"-L", "empty"},
       std::nullopt,
       3,
       "",
       "dulmo: no DULMO32.DLL in the library directory " + Path("empty") + "\n"},
  };
  for (const Case& c : cases) {
    TLaunch launch = Sim({});
    launch.args = c.args;
    // The command goes behind the case's options, since -L is an option of the program and not of
    // exec.
    launch.args.insert(launch.args.end(), {"exec", "Card,Echo,", "01"});
    // Replaces what Sim put there; a case without a value leaves the variable unset, as Sim does.
    launch.env["DULMO_LIBRARY_DIR"] = c.env;
    const TResult r = Execute(Program(), launch);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << Describe(r);
    EXPECT_EQ(r.out, c.out) << c.what << "\n" << Describe(r);
    EXPECT_EQ(r.err, c.err) << c.what << "\n" << Describe(r);
  }
}

// Puts the program before a library whose replies break the rules and checks that it ends by
// itself, with the right code and with output cut to what a buffer can hold.
TEST_F(BadInputTest, ALibraryThatAnswersNonsenseIsHeldToItsBuffers) {
  // The script passes as a whole because its steps expect the odd replies. "-> error 7" turns the
  // failing call into a passed step, so run gives 0 where exec of the same command gives 1.
  File("storm.dls", "Hostile,Storm,5000,4\n"
                    "Hostile,Wait,\n"
                    "Hostile,Odd,\n"
                    "Hostile,Silent, -> *\n"
                    "Hostile,Negative, -> \"\"\n"
                    "Hostile,Fail, -> error 7\n"
                    "Hostile,Long, -> *\n");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"exec", "Hostile,Long,", "-o", "raw"}, 0},
      {{"exec", "Hostile,Negative,"}, 0},
      {{"exec", "Hostile,Fail,"}, 1},
      {{"exec", "Hostile,Fail,", "--repeat", "3"}, 1},
      {{"tree"}, 1},
      {{"devices"}, 1},
      {{"run", "storm.dls"}, 0},
      {{"watch", "--for", "0.2"}, 0},
  };
  for (const Case& c : cases) {
    TLaunch launch = Sim({});
    launch.args = {"-L", FakeDir("hostile")};
    launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
    const TResult r = Execute(Program(), launch);
    // A crash shows as a signal, so this is asked apart from the exit code.
    EXPECT_EQ(r.signal, 0) << c.args[0] << "\n" << Describe(r);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args.back() << "\n" << Describe(r);
    // args[1] is read only once args[0] is "exec"; cases such as tree have a single argument and
    // no args[1].
    if (c.args[0] == "exec" && c.args[1] == "Hostile,Long,") {
      EXPECT_EQ(r.out, std::string(32000, 'L')) << "what the library claims beyond the buffer";
    }
    // The size of 2 leaves out the case with --repeat, for which only the exit code is compared.
    if (c.args[0] == "exec" && c.args[1] == "Hostile,Fail," && c.args.size() == 2) {
      EXPECT_EQ(r.err, "dulmo: error 7: " + std::string(254, 'E') + "\n");
    }
  }
}

// Ctrl-C in each kind of work. The call log library shows from outside what
// was sent: after the interrupt the registration is withdrawn and the
// connection closed, and those are the last calls.
TEST_F(BadInputTest, CtrlCFinishesTheCallClosesTheComponentAndReports) {
  File("slow.dls", "repeat 100\n  Test,Sleep,100\nend\n");
  File("wait.dls", "wait CardActive 0 60s\n");
  struct Case {
    std::vector<std::string> args;
    std::string ready; // in the call log once the work is under way
    std::string out;   // in the output afterwards
    std::string slow;  // DULMO_CALL_SLOW: a call that takes its time
  };
  // The two Test,Sleep rows wait for the call to appear twice: a call is logged when it begins, so
  // the second entry means that the first is done and can be reported. devices and select would be
  // over too soon, so one of their calls is slowed down. An empty out matches whatever was
  // printed.
  const Case cases[] = {
      {{"run", "slow.dls", "--junit", "r.xml"},
       "Test,Sleep,100\nTest,Sleep,100",
       "(interrupted)",
       ""},
      {{"run", "wait.dls"}, "Device,List,", "0 steps: 0 passed, 0 failed", ""},
      {{"exec", "Test,Sleep,100", "--repeat", "1000"},
       "Test,Sleep,100\nTest,Sleep,100",
       "calls, 0 errors, interrupted",
       ""},
      {{"watch"}, "Device,List,", "", ""},
      {{"devices"}, "Device,Info,Mode,", "", "Device,Info,Mode,=3000"},
      {{"select", "com", "3"}, "Device,SearchComPort,3", "", "Device,SearchComPort,=3000"},
  };
  for (const Case& c : cases) {
    // Without this the loop below would find the text left by the case before and send the signal
    // too early.
    std::filesystem::remove(Path("calls.log"));
    TLaunch launch = Sim({});
    launch.args = {"-L", CallLogDir()};
    launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
    launch.env["DULMO_CALL_LOG"] = Path("calls.log");
    launch.env["DULMO_CALL_SLOW"] = c.slow;
    TProcess process(Program(), launch);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // ReadBack gives an empty string while the log does not exist yet, so polling may begin before
    // the library has written anything. The deadline keeps a program that hangs from holding up
    // the test.
    while (ReadBack("calls.log").find(c.ready) == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(ReadBack("calls.log").find(c.ready), std::string::npos) << ReadBack("calls.log");
    process.Signal(SIGINT);
    const TResult r = process.Finish(std::chrono::seconds(30));
    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_EQ(r.exitCode, 130) << c.args[0] << "\n" << Describe(r);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << Describe(r);
    const std::vector<std::string> calls = Lines(ReadBack("calls.log"));
    // Stops the test here if the log is too short, as size() - 2 is unsigned and would wrap.
    ASSERT_GE(calls.size(), 2u);
    // rfind from position 0 compares the beginning alone, because what follows the command differs
    // from run to run.
    EXPECT_EQ(calls[calls.size() - 2].rfind("System,DelHWnd,", 0), 0u) << ReadBack("calls.log");
    EXPECT_EQ(calls.back(), "System,Destroy,") << ReadBack("calls.log");
  }
  // The report holds the steps done before the interrupt.
  const std::string report = ReadBack("r.xml");
  // r.xml comes from the first case alone. Its first round must be in the report, and the
  // hundredth must not, or the interrupt would have stopped nothing.
  EXPECT_NE(report.find("<testcase name=\"line 2: Test,Sleep,100 [1/100]\""), std::string::npos)
      << report;
  EXPECT_EQ(report.find("[100/100]"), std::string::npos) << report;
}

// A second Ctrl-C quits at once, in the middle of a call, but the lines
// printed before it are not lost in the buffer of a pipe.
TEST_F(BadInputTest, CtrlCTwiceQuitsAtOnceAndKeepsWhatWasPrinted) {
  // Three steps that finish and print their lines, then one that holds the program inside a call
  // when the signals come.
  File("stuck.dls", "Test,Quick,1\nTest,Quick,2\nTest,Quick,3\nTest,Sleep,60000\n");
  TLaunch launch = Sim({});
  launch.args = {"-L", CallLogDir(), "run", "stuck.dls"};
  launch.env["DULMO_CALL_LOG"] = Path("calls.log");
  TProcess process(Program(), launch);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadBack("calls.log").find("Test,Sleep,60000") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Two signals sent close together may arrive as one: more follow, which
  // a program that has quit no longer sees.
  for (const int ms : {0, 100, 500, 1500}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    process.Signal(SIGINT);
  }
  const TResult r = process.Finish(std::chrono::seconds(30));
  EXPECT_EQ(r.exitCode, 130) << Describe(r);
  EXPECT_NE(r.err.find("interrupted again"), std::string::npos) << Describe(r);
  const std::vector<std::string> lines = Lines(r.out);
  // Exactly the three finished steps: no line for the call that was cut off and no summary. It has
  // to stop the test on failure, since lines[2] is read next.
  ASSERT_EQ(lines.size(), 3u) << Describe(r);
  EXPECT_NE(lines[2].find("stuck.dls:3  Test,Quick,3"), std::string::npos) << r.out;
}

} // namespace
} // namespace clitest
