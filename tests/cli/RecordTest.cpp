// dulmo --record, the simulated server playing the recording back, and
// dulmo convert, as a user runs them against the simulated server.
#include "tests/cli/CliSupport.h"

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

TEST_F(RecordTest, ARecordingThatCannotBeCreatedStopsBeforeAnythingIsSent) {
  const TResult r =
      Execute(Program(), Sim({"exec", "Card,Echo,", "01", "--record", "no/such/dir/x.dlr"}));
  EXPECT_EQ(r.exitCode, 2) << Describe(r);
  EXPECT_NE(r.err.find("cannot write the recording"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

} // namespace
} // namespace clitest
