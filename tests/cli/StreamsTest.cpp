// What dulmo reads and writes as a stream: input without end is cut at
// the limit, Ctrl-C ends a read that waits, output that cannot be written
// is an error, and every line reaches a pipe while the next step still runs.
#include "tests/cli/CliSupport.h"

#include <csignal>
#include <filesystem>

namespace clitest {
namespace {

using StreamsTest = CliTest;

TEST_F(StreamsTest, InputWithoutEndIsReadUpToTheLimitOnly) {
  // A file's size is known before it is read: a sparse one costs nothing.
  std::filesystem::resize_file(File("huge.dls", ""), 64 * 1024 * 1024 + 1);
  struct Case {
    std::vector<std::string> args;
    std::string err; // exactly
  };
  const Case cases[] = {
      {{"exec", "Card,Echo,", "-i", "/dev/zero"},
       "dulmo: the request in /dev/zero is longer than the 32000 bytes a command takes\n"},
      {{"run", "/dev/zero"},
       "dulmo: cannot read /dev/zero: longer than the 67108864 bytes a script may have\n"},
      {{"run", "huge.dls"},
       "dulmo: cannot read huge.dls: longer than the 67108864 bytes a script may have\n"},
  };
  for (const Case& c : cases) {
    const TResult r = Execute(Program(), Sim(c.args));
    EXPECT_EQ(r.exitCode, 2) << c.args[1] << "\n" << Describe(r);
    EXPECT_EQ(r.err, c.err) << Describe(r);
    EXPECT_EQ(r.out, "");
  }
}

// The first Ctrl-C ends a read of standard input that waits for more, with
// no word of a call that is not under way.
TEST_F(StreamsTest, CtrlCEndsAReadOfStandardInputThatWaits) {
  const std::vector<std::string> commands[] = {
      {"run", "-"},
      {"exec", "Card,Echo,", "-i", "-"},
  };
  for (const std::vector<std::string>& args : commands) {
    TLaunch launch = Sim(args);
    launch.input = "Card,Echo, 01";
    launch.holdInput = true;
    TProcess process(Program(), launch);
    ASSERT_TRUE(process.WaitUntilBlocked(SIGINT, std::chrono::seconds(30)));
    process.Signal(SIGINT);
    const TResult r = process.Finish(std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 130) << args[0] << "\n" << Describe(r);
    EXPECT_EQ(r.err, "\ndulmo: interrupted\n") << Describe(r);
    EXPECT_EQ(r.out, "");
  }
}

// Output that cannot be written fails the program (exit 1) with the
// reason, also where everything else went well; watch, which would print
// for ever, ends at once.
TEST_F(StreamsTest, OutputThatCannotBeWrittenIsAnError) {
  File("pass.dls", "Card,Echo, 01 -> 01\n");
  struct Case {
    std::vector<std::string> args;
    std::string scenario;
    bool closed; // standard output closed, else /dev/full
  };
  const Case cases[] = {
      {{"exec", "Card,Echo,", "01", "-o", "raw"}, "", false},
      {{"exec", "Card,Echo,", "01"}, "", true},
      {{"exec", "Card,Echo,", "01", "--repeat", "3"}, "", false},
      {{"--json", "devices"}, "", false},
      {{"tree", "--paths"}, "", true},
      {{"run", "pass.dls"}, "", false},
      {{"run", "pass.dls"}, "", true},
      {{"watch"}, "device 1 A\ndevice 2 B\nat 100 insert 1\n", false},
      {{"--help"}, "", false},
      {{"run", "--help"}, "", true},
  };
  for (const Case& c : cases) {
    TLaunch launch = Sim(c.args, c.scenario);
    launch.outputFile = c.closed ? "" : "/dev/full";
    launch.closeOutput = c.closed;
    const TResult r = Execute(Program(), launch);
    const std::string what = c.args[0] + " " + c.args.back() + (c.closed ? " >&-" : " >/dev/full");
    EXPECT_EQ(r.exitCode, 1) << what << "\n" << Describe(r);
    EXPECT_EQ(r.err, std::string("dulmo: cannot write the output: ") +
                         (c.closed ? "Bad file descriptor" : "No space left on device") + "\n")
        << what << "\n"
        << Describe(r);
  }
  // A JUnit report that cannot be written is found out before the run.
  const TResult junit = Execute(Program(), Sim({"run", "pass.dls", "--junit", "/dev/full"}));
  EXPECT_EQ(junit.exitCode, 2) << Describe(junit);
  EXPECT_EQ(junit.err, "dulmo: cannot write /dev/full: No space left on device\n");
}

// A pipe gets each line while the next step runs, also when that step
// never ends: a run that CI kills for hanging still shows what passed.
TEST_F(StreamsTest, EachLineReachesAPipeWhileTheNextStepRuns) {
  File("hang.dls", "Test,Quick,1\nTest,Sleep,600000\n");
  const std::vector<std::string> formats[] = {{}, {"--json"}};
  for (const std::vector<std::string>& format : formats) {
    TLaunch launch = Sim({});
    launch.args = {"-L", CallLogDir()};
    launch.args.insert(launch.args.end(), format.begin(), format.end());
    launch.args.insert(launch.args.end(), {"run", "hang.dls"});
    launch.env["DULMO_CALL_LOG"] = Path("calls.log");
    TProcess process(Program(), launch);
    EXPECT_TRUE(process.WaitForOutput("Test,Quick,1", std::chrono::seconds(20)))
        << (format.empty() ? "text" : "json");
    process.Signal(SIGKILL);
    process.Finish(std::chrono::seconds(20));
  }
}

} // namespace
} // namespace clitest
