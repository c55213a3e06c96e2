// dulmo run: scripts against the simulated server, the lines and summary it
// prints, its exit codes, and the JUnit report as a standard reader sees it.
#include "tests/cli/CliSupport.h"

#include <nlohmann/json.hpp>

#include <regex>

namespace clitest {
namespace {

using RunTest = CliTest;

// A time as steps and figures print it: milliseconds, or microseconds
// where milliseconds would round to 0.000.
#define TIME "[0-9]+\\.[0-9]{3} (ms|\u00B5s)"

// The step lines without their times: "PASS s.dls:2  Card,Echo, 01".
std::vector<std::string> Steps(const std::string& out) {
  std::vector<std::string> steps;
  // TIME holds a group of its own for the unit, so the status is group 1 and the text after the
  // time is group 3; group 2 is only "ms" or "µs". Another group added to TIME would shift these
  // numbers.
  const std::regex step("(PASS|FAIL) +" TIME "  (.*)");
  for (const std::string& line : Lines(out)) {
    std::smatch m;
    // The whole line must match, so the summary and the "time per command" line drop out here. A
    // test that compares only the result of Steps therefore says nothing about those two lines.
    if (std::regex_match(line, m, step))
      steps.push_back(m[1].str() + " " + m[3].str());
  }
  return steps;
}

TEST_F(RunTest, EachStepPrintsOneLineAndTheRunEndsWithCountsAndTimes) {
  File("s.dls", "# echo and apdu\n"
                "Card,Echo, 00 A4 00 0C 02 3F 00 -> 00 A4 00 0C 02 3F 00\n"
                "Card,Echo, \"OK\\r\\n\" -> \"OK\\r\\n\"\n"
                "Card,Echo, 3F 00 90 00 -> * 90 00 | * 61 XX\n"
                "Card,Echo, 61 10 -> * 90 00 | * 61 XX\n"
                "Card,Echo, 3F 00 90 00 -> 90 00\n"
                "Card,Echo, \"hello\" -> \"hellO\"\n"
                "Device,Select,9 -> error 4\n"
                "Device,Select,9 -> error 5\n"
                "Device,Select,9\n"
                "Card,Echo, 01 -> error\n"
                "repeat 2\n"
                "  Card,Echo, 01 -> 01\n"
                "end\n");
  const TResult r = Execute(Program(), Sim({"run", "s.dls"}));
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  const std::vector<std::string> wanted = {
      "PASS s.dls:2  Card,Echo, 00 A4 00 0C 02 3F 00",
      "PASS s.dls:3  Card,Echo, \"OK\\r\\n\"",
      "PASS s.dls:4  Card,Echo, 3F 00 90 00",
      "PASS s.dls:5  Card,Echo, 61 10",
      "FAIL s.dls:6  Card,Echo, 3F 00 90 00: got [3F 00] 90 00, expected 90 00",
      "FAIL s.dls:7  Card,Echo, \"hello\": got \"hell[o]\", expected \"hellO\"",
      "PASS s.dls:8  Device,Select,9",
      "FAIL s.dls:9  Device,Select,9: got error [4] \"Device,Select: no device 9\", expected error "
      "5",
      "FAIL s.dls:10  Device,Select,9: got error 4 \"Device,Select: no device 9\"",
      "FAIL s.dls:11  Card,Echo, 01: got 01, expected error",
      "PASS s.dls:13  Card,Echo, 01 [1/2]",
      "PASS s.dls:13  Card,Echo, 01 [2/2]",
  };
  EXPECT_EQ(Steps(r.out), wanted) << r.out;
  const std::vector<std::string> lines = Lines(r.out);
  // Guards the index below: with fewer than two lines the unsigned size() - 2 would wrap around.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[lines.size() - 2],
                               std::regex("12 steps: 7 passed, 5 failed, in " TIME)))
      << lines[lines.size() - 2];
  EXPECT_TRUE(
      std::regex_match(lines.back(), std::regex("time per command: min " TIME ", median " TIME
                                                ", p95 " TIME ", max " TIME ", mean " TIME)))
      << lines.back();
}

TEST_F(RunTest, ExitCodesFollowTheOutcome) {
  struct Case {
    const char* script;
    std::vector<std::string> options;
    int exitCode;
    const char* summary;
  };
  // Without options a run goes on after a failure, so --keep-going gives the same result as the
  // row above it. In the last row the third step never runs and is not counted: three steps in the
  // script, "2 steps" in the summary.
  const Case cases[] = {
      {"Card,Echo, 01 -> 01\nCard,Echo, 02 -> 02\n", {}, 0, "2 steps: 2 passed, 0 failed"},
      {"# nothing to do\n", {}, 0, "0 steps: 0 passed, 0 failed"},
      {"Card,Echo, 01 -> 02\nCard,Echo, 02 -> 02\n", {}, 1, "2 steps: 1 passed, 1 failed"},
      {"Card,Echo, 01 -> 02\nCard,Echo, 02 -> 02\n",
       {"--keep-going"},
       1,
       "2 steps: 1 passed, 1 failed"},
      {"Card,Echo, 01 -> 01\nCard,Echo, 01 -> 02\nCard,Echo, 02 -> 02\n",
       {"--stop-on-fail"},
       1,
       "2 steps: 1 passed, 1 failed, in"},
  };
  for (const Case& c : cases) {
    File("s.dls", c.script);
    std::vector<std::string> args = {"run", "s.dls"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const TResult r = Execute(Program(), Sim(args));
    EXPECT_EQ(r.exitCode, c.exitCode) << c.script << Describe(r);
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << c.script << Describe(r);
  }
  // Here the option stands before the script name, while the table puts it after. Of the two steps
  // only the failed first one may print a line.
  File("s.dls", "Card,Echo, 01 -> 02\nCard,Echo, 02 -> 02\n");
  const TResult stopped = Execute(Program(), Sim({"run", "--stop-on-fail", "s.dls"}));
  EXPECT_NE(stopped.out.find("(stopped at the first failure)"), std::string::npos) << stopped.out;
  EXPECT_EQ(Steps(stopped.out).size(), 1u) << stopped.out;
}

TEST_F(RunTest, WaitsForCardEventsWithATimeout) {
  // A card goes in 300 ms after the program registers; another is put in
  // by the script itself; none ever comes to device 0.
  const std::string scenario = "device 1 Desk\ndevice 3 Door\nat 300 insert 1\n";
  File("s.dls", "wait CardActive 1 20s\n"
                "Card,Remove,1\n"
                "Card,Insert,1\n"
                "wait CardDetect 1 20s\n"
                "wait CardActive 1 20s\n"
                "wait CardWait 0 200ms\n"
                "Card,Info, -> \"Device: 1\\r\\n\" *\n");
  const TResult r = Execute(Program(), Sim({"run", "s.dls"}, scenario));
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  const std::vector<std::string> wanted = {
      "PASS s.dls:1  wait CardActive 1 20s",
      "PASS s.dls:2  Card,Remove,1",
      "PASS s.dls:3  Card,Insert,1",
      "PASS s.dls:4  wait CardDetect 1 20s",
      "PASS s.dls:5  wait CardActive 1 20s",
      "FAIL s.dls:6  wait CardWait 0 200ms: no CardWait on device 0 within 0.2 s",
      "PASS s.dls:7  Card,Info,",
  };
  EXPECT_EQ(Steps(r.out), wanted) << r.out;
}

TEST_F(RunTest, AWaitSeesOnlyEventsAfterTheStepBeforeIt) {
  // The card of the first insert has long been active when the second wait
  // starts; that wait needs an activation of its own.
  File("s.dls", "Card,Insert,1\n"
                "wait CardActive 1 5s\n"
                "Card,Echo, 01\n"
                "wait CardActive 1 300ms\n");
  const TResult r = Execute(Program(), Sim({"run", "s.dls"}, "device 1 A\ndevice 2 B\n"));
  const std::vector<std::string> steps = Steps(r.out);
  ASSERT_EQ(steps.size(), 4u) << r.out;
  EXPECT_EQ(steps[1], "PASS s.dls:2  wait CardActive 1 5s");
  // Compares only the start of the line, so the reason for the failure may follow it.
  EXPECT_EQ(steps[3].rfind("FAIL s.dls:4  wait CardActive 1 300ms", 0), 0u) << steps[3];
}

// The README's first steps against the simulated server, in a loop: the
// card that Card,Insert, puts in is unlocked by the time the next step
// runs, every time, without a wait in the script.
TEST_F(RunTest, ACardCommandRightAfterCardInsertPassesEveryTime) {
  // Each round takes its card out again so that the next insert starts from an empty device. The
  // answer pattern leaves eight bytes open and fixes only the closing 90 00.
  File("s.dls", "repeat 100\n"
                "  Card,Insert,1\n"
                "  Card,Apdu, 00 84 00 00 08 -> XX XX XX XX XX XX XX XX 90 00\n"
                "  Card,Remove,1\n"
                "end\n");
  const TResult r = Execute(Program(), Sim({"run", "s.dls"}));
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  // 100 rounds of three steps; a single card command that came too early would change the counts.
  EXPECT_NE(r.out.find("300 steps: 300 passed, 0 failed"), std::string::npos) << r.out;
}

TEST_F(RunTest, ScriptsFromStandardInputAndSeveralFilesInOrder) {
  File("a.dls", "Card,Echo, 0A -> 0A\n");
  File("b.dls", "Card,Echo, 0B -> 0B\n");
  // The "-" stands between two files to show that standard input takes its turn in the order of
  // the arguments. Its steps are reported under the name stdin, with line numbers that start at 1
  // again.
  TLaunch launch = Sim({"run", "a.dls", "-", "b.dls"});
  launch.input = "Card,Echo, 0C -> 0C\n";
  const TResult r = Execute(Program(), launch);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(Steps(r.out),
            (std::vector<std::string>{"PASS a.dls:1  Card,Echo, 0A", "PASS stdin:1  Card,Echo, 0C",
                                      "PASS b.dls:1  Card,Echo, 0B"}))
      << r.out;
}

TEST_F(RunTest, JsonGivesOneObjectPerStepAndASummary) {
  File("s.dls", "repeat 2\n  Card,Echo, 01 -> 01\nend\nCard,Echo, 01 -> 02\n");
  const TResult r = Execute(Program(), Sim({"--json", "run", "s.dls"}));
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  const auto second = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(second["status"], "pass");
  EXPECT_EQ(second["file"], "s.dls");
  EXPECT_EQ(second["line"], 2);
  EXPECT_EQ(second["iteration"], "2/2");
  const auto failed = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(failed["status"], "fail");
  EXPECT_EQ(failed["failure"], "got [01], expected 02");
  const auto summary = nlohmann::json::parse(lines[3])["summary"];
  EXPECT_EQ(summary["steps"], 3);
  EXPECT_EQ(summary["failed"], 1);
  // The failed step is timed as well, so the count equals the number of steps and not of passes.
  EXPECT_EQ(summary["time"]["count"], 3);
}

TEST_F(RunTest, JunitReportReadsBackWithAStandardParser) {
  // The characters <, & and > have a meaning in XML. They appear in a step's name and in its
  // failure message, and both must come back from the parser unchanged.
  File("a.dls", "Card,Echo, 01 -> 01\nCard,Echo, \"<&>\" -> \"<&]\"\n");
  File("b.dls", "repeat 2\n  Device,Select,9 -> error 4\nend\nwait CardActive 0 100ms\n");
  const TResult r = Execute(Program(), Sim({"run", "a.dls", "b.dls", "--junit", "report.xml"}));
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  TLaunch check;
  check.args = {DULMO_SOURCE_DIR "/tests/cli/check_junit.py", Path("report.xml")};
  const TResult parsed = Execute("/usr/bin/python3", check);
  // Stops the test here when the script failed, since its output might then not be JSON and parse
  // would throw.
  ASSERT_EQ(parsed.exitCode, 0) << Describe(parsed);
  const auto suites = nlohmann::json::parse(parsed.out);
  ASSERT_EQ(suites.size(), 2u) << parsed.out;
  EXPECT_EQ(suites[0]["name"], "a.dls");
  EXPECT_EQ(suites[0]["tests"], 2);
  EXPECT_EQ(suites[0]["failures"], 1);
  EXPECT_EQ(suites[0]["cases"][0]["result"], "pass");
  EXPECT_EQ(suites[0]["cases"][1]["name"], "line 2: Card,Echo, \"<&>\"");
  EXPECT_EQ(suites[0]["cases"][1]["message"], "got \"<&[>]\", expected \"<&]\"");
  EXPECT_EQ(suites[1]["name"], "b.dls");
  // Two rounds of the repeat and the wait. The rounds pass because error 4 is what they expect, so
  // the wait is the one failure.
  EXPECT_EQ(suites[1]["tests"], 3);
  EXPECT_EQ(suites[1]["failures"], 1);
  EXPECT_EQ(suites[1]["cases"][1]["name"], "line 2: Device,Select,9 [2/2]");
  EXPECT_EQ(suites[1]["cases"][2]["message"], "no CardActive on device 0 within 0.1 s");
}

// Whatever a script or its file name holds, the report is XML 1.0 that a
// standard reader takes: noncharacters and control bytes shown as escapes.
TEST_F(RunTest, JunitReportHoldsOnlyCharactersXmlAllows) {
  // The bytes EF BF BE are U+FFFE in UTF-8, and 01 is a control character; XML 1.0 allows neither,
  // even as a character reference.
  const std::string name = "odd\xEF\xBF\xBE\x01.dls";
  File(name, "Card,Echo, \"\xEF\xBF\xBF\" -> \"x\"\n"
             "\"Card,Echo,\xEF\xBF\xBE\" 41 -> 41\n"
             "Card,Echo, \"\\x1B\\x85\" -> \"\\x1B\"\n");
  const TResult r = Execute(Program(), Sim({"run", name, "--junit", "report.xml"}));
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  TLaunch check;
  check.args = {DULMO_SOURCE_DIR "/tests/cli/check_junit.py", Path("report.xml")};
  const TResult parsed = Execute("/usr/bin/python3", check);
  ASSERT_EQ(parsed.exitCode, 0) << Describe(parsed) << ReadBack("report.xml");
  const auto suites = nlohmann::json::parse(parsed.out);
  ASSERT_EQ(suites.size(), 1u) << parsed.out;
  EXPECT_EQ(suites[0]["name"], "odd\\u{FFFE}\\x01.dls");
  const auto& cases = suites[0]["cases"];
  ASSERT_EQ(cases.size(), 3u) << parsed.out;
  EXPECT_EQ(cases[0]["name"], "line 1: Card,Echo, \"\\u{FFFF}\"");
  // The name shows the character as the script has it, escaped, while the answer comes back as a
  // plain question mark.
  EXPECT_EQ(cases[0]["message"], "got \"[?]\", expected \"x\"");
  EXPECT_EQ(cases[1]["name"], "line 2: \"Card,Echo,\\u{FFFE}\" 41");
  // 1B agrees with the expectation and stays outside the brackets; 85 is the surplus byte. Both
  // are spelled out as escapes.
  EXPECT_EQ(cases[2]["message"], "got \"\\x1B[\\x85]\", expected \"\\x1B\"");
}

} // namespace
} // namespace clitest
