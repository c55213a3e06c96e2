// dulmo --record, the simulated server playing the recording back, and
// dulmo convert, as a user runs them against the simulated server.
#include "tests/cli/CliSupport.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

namespace clitest {
namespace {

using RecordTest = CliTest;

// The event lines of a recording, without their times.
std::vector<std::string> Events(const std::string& recording) {
  std::vector<std::string> events;
  for (const std::string& line : Lines(recording)) {
    const std::size_t at = line.find(" event ");
    if (at != std::string::npos)
      events.push_back(line.substr(at + 1));
  }
  return events;
}

TEST_F(RecordTest, ARecordedSessionReplaysAndItsScriptPassesAgainstTheReplay) {
  File("session.dls", "Card,Apdu, 00 A4 00 0C 02 3F 00 -> *\n"
                      "Card,Apdu, 00 B0 00 00 04 -> *\n"
                      "Card,Apdu, 00 84 00 00 08 -> *\n"
                      "Card,Remove,0\n"
                      "wait CardWait 0 10s\n"
                      "Card,Insert,0\n"
                      "wait CardActive 0 10s\n"
                      "Device,Select,9 -> error\n"
                      "Card,Echo, \"a b\" -> *\n");
  const TResult recorded = Execute(Program(), Sim({"run", "session.dls", "--record", "s.dlr"}));
  ASSERT_EQ(recorded.exitCode, 0) << Describe(recorded);
  const std::string recording = ReadBack("s.dlr");
  for (const char* line :
       {"dulmo recording 1\n", "\ntool dulmo ", "\nlibrary DULMO simulated card server",
        "\ndevice 0 ", "\natr 3B ", " command ", "ms Card,Apdu, 00 84 00 00 08 -> ",
        "ms Device,Select,9 -> error 4 \"", " event CardWait 0\n", " event CardActive 0\n",
        " card \"T=1\" 3B "})
    EXPECT_NE(recording.find(line), std::string::npos) << line << "\n" << recording;

  // The script from the recording, GET CHALLENGE masked.
  const TResult converted = Execute(Program(), Sim({"convert", "s.dlr", "--mask"}));
  ASSERT_EQ(converted.exitCode, 0) << Describe(converted);
  EXPECT_NE(converted.out.find("Card,Apdu, 00 84 00 00 08 -> XX XX XX XX XX XX XX XX 90 00\n"),
            std::string::npos)
      << converted.out;
  File("replay.dls", converted.out);

  // Played back: the script passes, the events are the recording's.
  TLaunch replay = Sim({"run", "replay.dls", "--record", "replay.dlr"});
  replay.env["DULMO_SIM_SCENARIO"] = Path("s.dlr");
  const TResult passed = Execute(Program(), replay);
  EXPECT_EQ(passed.exitCode, 0) << Describe(passed);
  EXPECT_EQ(Events(ReadBack("replay.dlr")), Events(recording));

  // A request that was never recorded names itself and the recording.
  TLaunch unknown = Sim({"exec", "Card,Apdu,", "00 B0 00 00 05"});
  unknown.env["DULMO_SIM_SCENARIO"] = Path("s.dlr");
  const TResult refused = Execute(Program(), unknown);
  EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
  EXPECT_NE(refused.err.find("error 12: Not recorded: Card,Apdu, 00 B0 00 00 05 ("),
            std::string::npos)
      << refused.err;
}

// A server with commands the replay's own tree lacks and a card that comes
// after the start: recorded, converted, the script passes against the
// replay, and a session recorded against the replay starts as the recorded
// one did, without a card.
TEST_F(RecordTest, WhatTheRecordedServerAnsweredTheReplayAnswersAsItDid) {
  const std::string scenario = "device 1 Desk\n"
                               "nocard 0\n"
                               "reply Device,Info,Extra Vendor 0x1234\n"
                               "reply Card,Info,Extra Clock 4 MHz\n";
  File("session.dls", "System,Comands, -> *\n"
                      "System,Comands,Device,Info -> *\n"
                      "Device,Info,Extra, -> *\n"
                      "Card,Insert,0\n"
                      "wait CardActive 0 10s\n"
                      "Card,Info, -> *\n"
                      "Card,Info,Extra, -> *\n");
  const TResult recorded =
      Execute(Program(), Sim({"run", "session.dls", "--record", "s.dlr"}, scenario));
  ASSERT_EQ(recorded.exitCode, 0) << Describe(recorded);
  const std::string recording = ReadBack("s.dlr");
  EXPECT_EQ(recording.find("\natr "), std::string::npos) << recording;
  const TResult converted = Execute(Program(), Sim({"convert", "s.dlr", "-o", "replay.dls"}));
  ASSERT_EQ(converted.exitCode, 0) << Describe(converted);
  for (const char* line :
       {"System,Comands, -> 53 79 73 74 65 6D 0D 0A",
        "System,Comands,Device,Info -> 49 6E 64 65 78 0D 0A 4D 6F 64 65 0D 0A 41 74 74 72 69 62 75 "
        "74 65 73 0D 0A 46 65 61 74 75 72 65 73 0D 0A 45 78 74 72 61 0D 0A\n",
        "Device,Info,Extra, -> 56 65 6E 64 6F 72"})
    EXPECT_NE(ReadBack("replay.dls").find(line), std::string::npos) << line;

  TLaunch replay = Sim({"run", "replay.dls", "--record", "again.dlr"});
  replay.env["DULMO_SIM_SCENARIO"] = Path("s.dlr");
  const TResult passed = Execute(Program(), replay);
  EXPECT_EQ(passed.exitCode, 0) << Describe(passed);
  const std::string again = ReadBack("again.dlr");
  EXPECT_EQ(again.find("\natr "), std::string::npos) << again;
  EXPECT_EQ(Events(again), Events(recording));
}

// scriptor scripts as test suites write them, each starting with a reset
// (tests/cli/scriptor/): converted, they pass on the simulated server, whose
// card resets; recorded there, converted again, they pass against the
// replay.
TEST_F(RecordTest, ScriptorScriptsWithResetsPassOnTheSimulatedServerAndItsReplay) {
  const char* const scripts[] = {"case1", "case2", "case3", "case4", "extended", "resets", "gsm"};
  for (const std::string name : scripts) {
    SCOPED_TRACE(name);
    const std::string source = DULMO_SOURCE_DIR "/tests/cli/scriptor/" + name + ".scr";
    const TResult converted =
        Execute(Program(), Sim({"convert", "--from", "scriptor", source, "-o", name + ".dls"}));
    ASSERT_EQ(converted.exitCode, 0) << Describe(converted);
    const TResult ran = Execute(Program(), Sim({"run", name + ".dls", "--record", name + ".dlr"}));
    EXPECT_EQ(ran.exitCode, 0) << Describe(ran);
    EXPECT_NE(ran.out.find(" passed, 0 failed"), std::string::npos) << ran.out;
    const std::string recording = ReadBack(name + ".dlr");
    EXPECT_NE(recording.find("ms Card,Reset, -> 3B F8 13 00"), std::string::npos) << recording;
    EXPECT_NE(recording.find(" event CardValid 0\n"), std::string::npos) << recording;

    const TResult again = Execute(Program(), Sim({"convert", name + ".dlr", "-o", name + "2.dls"}));
    ASSERT_EQ(again.exitCode, 0) << Describe(again);
    TLaunch replay = Sim({"run", name + "2.dls"});
    replay.env["DULMO_SIM_SCENARIO"] = Path(name + ".dlr");
    const TResult replayed = Execute(Program(), replay);
    EXPECT_EQ(replayed.exitCode, 0) << Describe(replayed);
  }
}

TEST_F(RecordTest, ConvertReportsWhatItCannotReadWithFileAndLine) {
  File("bad.dlr", "dulmo recording 1\ntool t\nsmell roses\n");
  File("bad.scr", "00 A4 00 0C\nselect\n");
  File("bad.dump", "# Sent\n00A4000C\nzz\n");
  File("good.scr", "00 A4 00 0C 02 3F 00\nreset\n");
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {{"convert", "bad.dlr"}, 2, "dulmo: bad.dlr:3: unknown line 'smell roses'"},
      {{"convert", "--from", "scriptor", "bad.scr"}, 2, "dulmo: bad.scr:2: unknown line 'select'"},
      {{"convert", "--from", "dump", "bad.dump"}, 2, "dulmo: bad.dump:3: unknown line 'zz'"},
      {{"convert", "--from", "scriptor", "good.scr", "--to", "dump"},
       2,
       "dulmo: --to dump needs a recording or a .dump"},
      {{"convert", "missing.dlr"}, 2, "dulmo: cannot read missing.dlr"},
      {{"convert", "good.scr", "--mask-ins", "8"}, 2, "dulmo: --mask-ins takes one byte"},
  };
  for (const auto& c : cases) {
    const TResult r = Execute(Program(), Sim(c.args));
    EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << Describe(r);
    EXPECT_EQ(r.out, "");
  }
  // -o writes the file; standard output stays empty.
  const TResult r =
      Execute(Program(), Sim({"convert", "--from", "scriptor", "good.scr", "-o", "good.dls"}));
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadBack("good.dls"), "Card,Apdu, 00 A4 00 0C 02 3F 00\nCard,Reset,\n");
}

// An output that is one of the inputs, as the file system says (through a
// link, another spelling, standard input), or another output, is refused
// before anything is read or written; so is an empty scenario file, which
// is what such a recording used to leave.
TEST_F(RecordTest, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  const std::string script = "Card,Echo, 01 -> 01\n";
  File("f.dls", script);
  ASSERT_EQ(Execute(Program(), Sim({"run", "f.dls", "--record", "f.dlr"})).exitCode, 0);
  const std::string recorded = ReadBack("f.dlr");
  std::filesystem::create_symlink(Path("f.dlr"), Path("link.dlr"));
  std::filesystem::create_hard_link(Path("f.dls"), Path("hard.dls"));
  std::filesystem::create_directory(Path("sub"));
  File("empty.dlr", "");
  const std::string destroys = ": writing it would destroy what dulmo reads\n";
  struct Case {
    std::vector<std::string> args;
    std::string scenario;  // DULMO_SIM_SCENARIO, a file of the directory
    std::string inputFile; // standard input
    int exitCode;
    std::string err; // exactly
  };
  const Case cases[] = {
      {{"run", "f.dls", "--record", "f.dlr"},
       "link.dlr",
       "",
       2,
       "dulmo: --record f.dlr is the same file as DULMO_SIM_SCENARIO " + Path("link.dlr") +
           destroys},
      {{"watch", "--for", "1", "--record", "link.dlr"},
       "f.dlr",
       "",
       2,
       "dulmo: --record link.dlr is the same file as DULMO_SIM_SCENARIO " + Path("f.dlr") +
           destroys},
      {{"run", "f.dls", "--record", "hard.dls"},
       "",
       "",
       2,
       "dulmo: --record hard.dls is the same file as the script f.dls" + destroys},
      {{"run", "f.dls", "--junit", "sub/../f.dls"},
       "",
       "",
       2,
       "dulmo: --junit sub/../f.dls is the same file as the script f.dls" + destroys},
      {{"run", "-", "--record", "hard.dls"},
       "",
       "f.dls",
       2,
       "dulmo: --record hard.dls is the same file as standard input" + destroys},
      {{"exec", "Card,Echo,", "-i", "f.dls", "--record", "./f.dls"},
       "",
       "",
       2,
       "dulmo: --record ./f.dls is the same file as --input f.dls" + destroys},
      {{"convert", "f.dlr", "-o", "link.dlr"},
       "",
       "",
       2,
       "dulmo: -o link.dlr is the same file as the source f.dlr" + destroys},
      {{"run", "f.dls", "--record", "new.xml", "--junit", "sub/../new.xml"},
       "",
       "",
       2,
       "dulmo: --junit sub/../new.xml is the same file as --record new.xml: one would overwrite "
       "the other\n"},
      {{"run", "f.dls", "--record", "new.dlr"},
       "empty.dlr",
       "",
       3,
       "Scenario " + Path("empty.dlr") + ": the file is empty (no scenario and no recording)\n"},
  };
  for (const Case& c : cases) {
    TLaunch launch = Sim(c.args);
    if (!c.scenario.empty())
      launch.env["DULMO_SIM_SCENARIO"] = Path(c.scenario);
    if (!c.inputFile.empty())
      launch.inputFile = Path(c.inputFile);
    const TResult r = Execute(Program(), launch);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.err << Describe(r);
    EXPECT_EQ(r.err, c.err) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadBack("f.dls"), script) << c.err;
    EXPECT_EQ(ReadBack("f.dlr"), recorded) << c.err;
    EXPECT_FALSE(std::filesystem::exists(Path("new.xml"))) << c.err;
  }
}

// The commands of a recording and how it ended, times masked: "T command
// Nms Card,Echo, 01 -> 01", "# T unfinished Nms ...", "# T end: ...".
std::vector<std::string> Ending(const std::string& recording) {
  const std::regex time("^(# )?[0-9]+\\.[0-9]{3} ");
  const std::regex took("[0-9]+\\.[0-9]{3}ms ");
  std::vector<std::string> lines;
  for (const std::string& line : Lines(recording))
    if (line.find(" command ") != std::string::npos || line.rfind("# ", 0) == 0)
      lines.push_back(std::regex_replace(std::regex_replace(line, time, "$1T "), took, "Nms "));
  return lines;
}

// A run that ends by its step limit or by a signal ends its recording with
// what happened, the call under way included; with a limit, the calls the
// tool makes by itself (the recorder's questions) wait no longer than a
// step. While the run waits, what it recorded is on disk.
TEST_F(RecordTest, ARunCutShortEndsItsRecordingWithWhatHappened) {
  File("hang.dls", "Card,Echo, 01 -> 01\nCard,Echo, 02 -> 02\nSystem,Sleep,10000\nCard,Echo, 03\n");
  File("sleep.dls", "Card,Echo, 01 -> 01\nCard,Echo, 02 -> 02\nsleep 60s\nCard,Echo, 03\n");
  File("stuck.dls", "Test,Quick,1\nTest,Sleep,600000\nTest,Quick,2\n");
  File("own.dls", "Test,Quick,1\nTest,Post,150,0\nwait CardActive 0 60s\nTest,Quick,2\n");
  const std::vector<std::string> echoes = {"T command Nms Card,Echo, 01 -> 01",
                                           "T command Nms Card,Echo, 02 -> 02"};
  const auto with = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  struct Case {
    std::string
        script; // stuck.dls and own.dls against the call log, the others the simulated server
    std::vector<std::string> options;
    std::string slow;  // DULMO_CALL_SLOW of the call log library
    std::string ready; // once the call log holds it, or on standard output: the signals
    std::vector<int> signals;
    int exitCode;
    std::string said;                // on standard output or error
    std::vector<std::string> before; // in the recording while the run waits
    std::vector<std::string> ending; // the recording's commands and end
  };
  const Case cases[] = {
      {"hang.dls",
       {"--step-timeout", "1s"},
       "",
       "",
       {},
       1,
       "System,Sleep,10000: no answer from the card within 1 s (the call still runs",
       {},
       with(echoes,
            {"# T unfinished Nms System,Sleep,10000 -> no reply",
             "# T end: no answer from the card within 1 s: the run stopped at hang.dls:3"})},
      {"stuck.dls",
       {},
       "",
       "Test,Sleep,600000",
       {SIGINT, SIGINT},
       130,
       "dulmo: interrupted again: quitting at once",
       {"T command Nms Test,Quick,1 ->"},
       {"T command Nms Test,Quick,1 ->", "# T unfinished Nms Test,Sleep,600000 -> no reply",
        "# T end: interrupted again by Ctrl-C (SIGINT): dulmo quit at once"}},
      {"sleep.dls",
       {},
       "",
       "sleep.dls:2",
       {SIGTERM},
       143,
       "(interrupted)",
       echoes,
       with(echoes, {"# T end: interrupted by SIGTERM"})},
      {"own.dls",
       {"--step-timeout", "1s"},
       "Card,Info,=600000/2",
       "",
       {},
       1,
       "wait CardActive 0 60s: no answer from the card within 1 s to Card,Info, (dulmo's own "
       "call) (the call still runs: the run stops here)",
       {},
       {"T command Nms Test,Quick,1 ->", "T command Nms Test,Post,150,0 ->",
        "# T end: no answer from the card within 1 s to Card,Info, (dulmo's own call): the run "
        "stopped at own.dls:3"}},
      {"own.dls",
       {"--step-timeout", "1s"},
       "Card,Info,=600000",
       "",
       {},
       1,
       "dulmo: no answer from the card within 1 s to Card,Info, before the first step (the call "
       "still runs)",
       {},
       {"# T end: no answer from the card within 1 s to Card,Info,"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", c.script, "--record", "cut.dlr"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    TLaunch launch = Sim(args);
    const bool logged = c.script == "stuck.dls" || c.script == "own.dls";
    if (logged) {
      std::filesystem::remove(Path("calls.log"));
      launch.args[1] = CallLogDir();
      launch.env["DULMO_CALL_LOG"] = Path("calls.log");
      launch.env["DULMO_CALL_SLOW"] = c.slow;
    }
    TProcess process(Program(), launch);
    if (!c.ready.empty()) {
      // The call is under way once the library has logged it.
      for (int i = 0;
           i < 3000 && logged && ReadBack("calls.log").find(c.ready) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(logged ? ReadBack("calls.log").find(c.ready) != std::string::npos
                         : process.WaitForOutput(c.ready, std::chrono::seconds(30)))
          << c.script;
      // What was recorded is on disk while the run waits.
      for (int i = 0; i < 1000 && Ending(ReadBack("cut.dlr")).size() < c.before.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(Ending(ReadBack("cut.dlr")), c.before) << ReadBack("cut.dlr");
    }
    for (const int signal : c.signals) {
      process.Signal(signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const TResult r = process.Finish(std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, c.exitCode) << c.said << "\n" << Describe(r);
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << Describe(r);
    const std::string recording = ReadBack("cut.dlr");
    EXPECT_EQ(recording.rfind("dulmo recording 1\n", 0), 0u) << recording;
    EXPECT_EQ(Ending(recording), c.ending) << recording;
  }
}

TEST_F(RecordTest, ARecordingThatCannotBeCreatedStopsBeforeAnythingIsSent) {
  const TResult r =
      Execute(Program(), Sim({"exec", "Card,Echo,", "01", "--record", "no/such/dir/x.dlr"}));
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_NE(r.err.find("cannot write the recording"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

} // namespace
} // namespace clitest
