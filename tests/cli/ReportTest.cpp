// The JUnit report of runs that do not simply finish: interrupted, killed,
// unable to start, or against a library that lets exceptions out. A
// standard reader must never take such a run for one that passed.
#include "tests/cli/CliSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

namespace clitest {
namespace {

class ReportTest : public CliTest {
protected:
  // The report as junitparser reads it (check_junit.py).
  nlohmann::json Parsed(const std::string& report) {
    TLaunch check;
    check.args = {DULMO_SOURCE_DIR "/tests/cli/check_junit.py", Path(report)};
    const TResult parsed = Execute("/usr/bin/python3", check);
    EXPECT_EQ(parsed.exitCode, 0) << Describe(parsed);
    return parsed.exitCode == 0 ? nlohmann::json::parse(parsed.out) : nlohmann::json::array();
  }

  // dulmo against the call log library.
  TLaunch Logged(const std::vector<std::string>& args) {
    std::filesystem::remove(Path("calls.log"));
    TLaunch launch = Sim({});
    launch.args = {"-L", CallLogDir()};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.env["DULMO_CALL_LOG"] = Path("calls.log");
    return launch;
  }

  // Started and waited for until the call log holds ready.
  std::unique_ptr<TProcess> StartLogged(const std::vector<std::string>& args,
                                        const std::string& ready) {
    auto process = std::make_unique<TProcess>(Program(), Logged(args));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadBack("calls.log").find(ready) == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(ReadBack("calls.log").find(ready), std::string::npos) << ReadBack("calls.log");
    return process;
  }
};

// The step under way (or the next one) is an error; the scripts not come
// to are skipped.
TEST_F(ReportTest, AnInterruptedRunEndsInAnError) {
  File("slow.dls", "Test,Quick,1\nrepeat 100\n  Test,Sleep,100\nend\n");
  File("wait.dls", "Test,Quick,1\nwait CardActive 0 60s\nTest,Quick,2\n");
  File("later.dls", "Test,Quick,3\n");
  File("limited.dls", "Test,Quick,1\ntimeout 20m\nTest,Sleep,600000\nTest,Quick,2\n");
  struct Case {
    std::string script;
    int signal;
    std::string ready; // in the call log, or for a wait the line before it
    int exitCode;
    std::string errorName;    // of the testcase that holds the error
    std::string errorMessage; // exactly
  };
  const Case cases[] = {
      {"slow.dls", SIGINT, "Test,Sleep,100\nTest,Sleep,100", 130, "line 3: Test,Sleep,100 [",
       "interrupted by Ctrl-C (SIGINT) before this step: it and the steps after it did not run"},
      {"wait.dls", SIGTERM, "Test,Quick,1", 143, "line 2: wait CardActive 0 60s",
       "interrupted by SIGTERM during this step: it and the steps after it did not finish"},
      // Under a limit the call is not waited for: the interrupt ends the wait.
      {"limited.dls", SIGINT, "Test,Sleep,600000", 130, "line 3: Test,Sleep,600000",
       "interrupted by Ctrl-C (SIGINT) during this step: it and the steps after it did not "
       "finish"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args = {"run", c.script, "later.dls", "--junit", "r.xml"};
    std::unique_ptr<TProcess> process;
    if (c.script == "wait.dls") {
      // The line of the step before the wait is written out as the wait
      // starts.
      process = std::make_unique<TProcess>(Program(), Logged(args));
      ASSERT_TRUE(process->WaitForOutput(c.ready, std::chrono::seconds(30)));
    } else {
      process = StartLogged(args, c.ready);
    }
    process->Signal(c.signal);
    const TResult r = process->Finish(std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, c.exitCode) << c.script << "\n" << Describe(r);
    const nlohmann::json suites = Parsed("r.xml");
    ASSERT_EQ(suites.size(), 2u) << ReadBack("r.xml");
    const nlohmann::json& steps = suites[0]["cases"];
    EXPECT_EQ(suites[0]["errors"], 1) << ReadBack("r.xml");
    ASSERT_GE(steps.size(), 2u) << ReadBack("r.xml");
    EXPECT_EQ(steps[0]["result"], "pass");
    const nlohmann::json& last = steps.back();
    EXPECT_EQ(last["result"], "error") << ReadBack("r.xml");
    EXPECT_EQ(last["name"].get<std::string>().rfind(c.errorName, 0), 0u) << last;
    EXPECT_EQ(last["message"], c.errorMessage) << last;
    EXPECT_EQ(suites[1]["name"], "later.dls");
    EXPECT_EQ(suites[1]["skipped"], 1) << ReadBack("r.xml");
    EXPECT_EQ(suites[1]["cases"][0]["result"], "skipped") << ReadBack("r.xml");
  }
}

// A run stopped by a step without answer, or at its first failure, says
// where it stopped and marks every step that did not run: the rest of the
// round, the rounds after it, the steps after the block, the scripts after.
TEST_F(ReportTest, AStoppedRunMarksEveryStepThatDidNotRun) {
  File("later.dls", "Test,Quick,9\n");
  struct Case {
    const char* stopper; // line 4
    std::vector<std::string> options;
    std::string failure;
    std::string notRun;
  };
  const Case cases[] = {
      {"Test,Sleep,600000",
       {"--step-timeout", "1s"},
       "no answer from the card within 1 s (the call still runs: the run stops here)",
       "the run stopped: a step had no answer from the card (at s.dls:4)"},
      {"Test,Fail,",
       {"--stop-on-fail"},
       "got error 9 \"test failure\"",
       "the run stopped at the first failure (at s.dls:4)"},
  };
  for (const Case& c : cases) {
    File("s.dls", std::string("Test,Quick,1\n"
                              "repeat 2\n"
                              "  Test,Quick,2\n"
                              "  ") +
                      c.stopper +
                      "\n"
                      "  wait CardActive 0 1s\n"
                      "end\n"
                      "Test,Quick,3\n"
                      "repeat 3\n"
                      "  repeat 2\n"
                      "    Test,Quick,4\n"
                      "  end\n"
                      "end\n");
    std::vector<std::string> args = {"run", "s.dls", "later.dls", "--junit", "r.xml"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const TResult r = Execute(Program(), Logged(args));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const nlohmann::json suites = Parsed("r.xml");
    ASSERT_EQ(suites.size(), 2u) << ReadBack("r.xml");
    std::vector<std::string> got;
    for (const nlohmann::json& suite : suites)
      for (const nlohmann::json& step : suite["cases"])
        got.push_back(suite["name"].get<std::string>() + " " + step["name"].get<std::string>() +
                      ": " + step["result"].get<std::string>() +
                      (step["message"].is_null() ? "" : " " + step["message"].get<std::string>()));
    const std::string stopper = std::string("s.dls line 4: ") + c.stopper;
    const std::vector<std::string> wanted = {
        "s.dls line 1: Test,Quick,1: pass",
        "s.dls line 3: Test,Quick,2 [1/2]: pass",
        stopper + " [1/2]: failure " + c.failure,
        "s.dls line 5: wait CardActive 0 1s [1/2]: skipped " + c.notRun,
        "s.dls line 3: Test,Quick,2 [2/2]: skipped " + c.notRun,
        stopper + " [2/2]: skipped " + c.notRun,
        "s.dls line 5: wait CardActive 0 1s [2/2]: skipped " + c.notRun,
        "s.dls line 7: Test,Quick,3: skipped " + c.notRun,
        "s.dls line 10: Test,Quick,4 [1-3/3 1-2/2]: skipped " + c.notRun,
        "later.dls not run: skipped " + c.notRun,
    };
    EXPECT_EQ(got, wanted) << ReadBack("r.xml");
  }
}

// A run that cannot start replaces an older report by one that says why.
TEST_F(ReportTest, ARunThatCannotStartSaysWhyInTheReport) {
  File("ok.dls", "Card,Echo, 01 -> 01\n");
  File("bad.dls", "Card,Echo, 0G\n");
  std::filesystem::create_directory(Path("empty"));
  struct Case {
    std::vector<std::string> args; // after run
    std::string scenario;
    int exitCode;
    std::string message; // of the error of each suite
  };
  const Case cases[] = {
      {{"-L", "empty", "run", "ok.dls"},
       "",
       3,
       "the run did not start: no DULMO32.DLL in the library directory " + Path("empty")},
      {{"run", "ok.dls"},
       "frobnicate 1\n",
       3,
       "the run did not start: Scenario " + Path("scenario.txt") +
           ": line 1: unknown keyword 'frobnicate'"},
      {{"run", "ok.dls", "bad.dls"}, "", 2, "the run did not start: bad.dls:1: "},
      {{"run", "ok.dls", "missing.dls"},
       "",
       2,
       "the run did not start: cannot read missing.dls: No such file or directory"},
  };
  for (const Case& c : cases) {
    File("r.xml", "<testsuites><testsuite name=\"old\" tests=\"1\"/></testsuites>\n");
    TLaunch launch = Sim({}, c.scenario);
    launch.args = c.args;
    if (c.args[0] != "-L")
      launch.args.insert(launch.args.begin(), {"-L", SimDir()});
    launch.args.insert(launch.args.end(), {"--junit", "r.xml"});
    const TResult r = Execute(Program(), launch);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.message << "\n" << Describe(r);
    const nlohmann::json suites = Parsed("r.xml");
    const auto scripts = std::count_if(c.args.begin(), c.args.end(), [](const std::string& arg) {
      return arg.size() > 4 && arg.substr(arg.size() - 4) == ".dls";
    });
    ASSERT_EQ(suites.size(), static_cast<std::size_t>(scripts)) << ReadBack("r.xml");
    for (const nlohmann::json& suite : suites) {
      EXPECT_EQ(suite["errors"], 1) << ReadBack("r.xml");
      EXPECT_EQ(suite["cases"][0]["result"], "error");
      EXPECT_EQ(suite["cases"][0]["message"].get<std::string>().rfind(c.message, 0), 0u) << suite;
    }
  }
}

// Killed where it cannot write its report, a run leaves the one it wrote
// at the start: not finished.
TEST_F(ReportTest, AKilledRunLeavesAReportThatItDidNotFinish) {
  File("r.xml", "<testsuites/>\n");
  File("hang.dls", "Test,Quick,1\nTest,Sleep,600000\n");
  auto process = StartLogged({"run", "hang.dls", "--junit", "r.xml"}, "Test,Sleep,600000");
  process->Signal(SIGKILL);
  process->Finish(std::chrono::seconds(30));
  const nlohmann::json suites = Parsed("r.xml");
  ASSERT_EQ(suites.size(), 1u) << ReadBack("r.xml");
  EXPECT_EQ(suites[0]["name"], "hang.dls");
  EXPECT_EQ(suites[0]["cases"][0]["result"], "error");
  EXPECT_EQ(suites[0]["cases"][0]["message"],
            "the run did not finish: dulmo ended before it wrote the report");
}

// An exception that a library lets out fails the call under way, with its
// text, and the run goes on and reports.
TEST_F(ReportTest, ALibrarysExceptionFailsTheCall) {
  const std::string raised = "the card-server library raised an exception";
  File("throw.dls", "Test,Throw,\nTest,ThrowOther,\nTest,Quick,1\n");
  struct Case {
    std::vector<std::string> args;
    std::string throwOn; // DULMO_CALL_THROW
    int exitCode;
    std::string out; // what standard output holds
    std::string err; // exactly
  };
  const Case cases[] = {
      {{"exec", "Test,Throw,"}, "", 1, "", "dulmo: error: " + raised + ": card link fault\n"},
      {{"exec", "Test,ThrowOther,"},
       "",
       1,
       "",
       "dulmo: error: " + raised + " that carries no text\n"},
      {{"exec", "Test,Throw,", "--repeat", "3"},
       "",
       1,
       "Test,Throw,: 3 calls, 3 errors (last: error: " + raised + ": card link fault)",
       ""},
      {{"run", "throw.dls", "--junit", "r.xml"}, "", 1, "3 steps: 1 passed, 2 failed", ""},
      {{"devices"},
       "Device,Info,Mode,",
       1,
       "",
       "dulmo: error: " + raised + ": fault in Device,Info,Mode,\n"},
      {{"devices"},
       "System,AddHWndMsg,",
       3,
       "",
       "dulmo: " + raised + ": fault in System,AddHWndMsg,"},
  };
  for (const Case& c : cases) {
    TLaunch launch = Sim({});
    launch.args = {"-L", CallLogDir()};
    launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
    launch.env["DULMO_CALL_LOG"] = Path("calls.log");
    launch.env["DULMO_CALL_THROW"] = c.throwOn;
    const TResult r = Execute(Program(), launch);
    const std::string what = c.args[0] + " " + c.args.back() + " " + c.throwOn;
    EXPECT_EQ(r.signal, 0) << what << "\n" << Describe(r);
    EXPECT_EQ(r.exitCode, c.exitCode) << what << "\n" << Describe(r);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << what << "\n" << Describe(r);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << what << "\n" << Describe(r);
  }
  const nlohmann::json suites = Parsed("r.xml");
  ASSERT_EQ(suites.size(), 1u) << ReadBack("r.xml");
  const nlohmann::json& steps = suites[0]["cases"];
  ASSERT_EQ(steps.size(), 3u) << ReadBack("r.xml");
  EXPECT_EQ(steps[0]["result"], "failure");
  EXPECT_EQ(steps[0]["message"], "got error \"" + raised + ": card link fault\"");
  EXPECT_EQ(steps[1]["result"], "failure");
  EXPECT_EQ(steps[2]["result"], "pass");
}

} // namespace
} // namespace clitest
