// What dulmo says beyond the bytes, against the simulated server: the
// status word's meaning after exec's reply and in a failed step (on screen
// and in JUnit), the T=0 chain of Card,ApduAuto, under -v, dulmo atr,
// devices --verbose, and a step that gets no answer within its limit.
#include "tests/cli/CliSupport.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>

namespace clitest {
namespace {

// Gives the tests two ways to start the program: Run with the simulated server, Bare for commands
// such as atr that need no library. Both set the list of known cards themselves, so that a list on
// the machine cannot add "Card:" lines to the output compared here; a test that wants a list puts
// its own path in afterwards.
class ExplainTest : public CliTest {
protected:
  // dulmo against the simulated server, without a list of known cards.
  TLaunch Run(std::vector<std::string> args, const std::string& scenario = "") {
    // Sim puts -L and the directory in front as the first two arguments. The ATR test relies on
    // that order when it takes them off again.
    TLaunch launch = Sim(std::move(args), scenario);
    launch.env["DULMO_CARD_LIST"] = "";
    return launch;
  }
  // dulmo without a library or a list of known cards.
  static TLaunch Bare(std::vector<std::string> args) {
    // No working directory is set here, unlike in Sim, so a file in the temporary directory has to
    // be named by its full Path().
    TLaunch launch;
    launch.args = std::move(args);
    launch.env["DULMO_LIBRARY_DIR"] = std::nullopt;
    launch.env["DULMO_CARD_LIST"] = "";
    return launch;
  }
};

// Compares the whole output of exec, so a line too many fails as well as one missing, and then
// checks the same facts in JSON.
TEST_F(ExplainTest, ExecSaysWhatTheStatusWordMeansAndShowsTheChainOnRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The status word is the last two bytes of the reply. In 61 08 the second byte says that 8 bytes
  // wait, so Card,ApduAuto, asks for them with 00 C0 00 00 08 and gets A5 to AC. In 6C 04 it is
  // the right length, so the command goes out again ending in 04 instead of 00. The dump breaks
  // after 8 bytes, which puts 90 00 on a line of its own in the first chain but not in the second.
  // With -o text the byte 3F is shown as '?'.
  const Case cases[] = {
      {{"exec", "Card,Apdu,", "00 A4 04 00 02 3F 00"},
       "3F 00 90 00 \nSW 90 00: normal processing\n"},
      {{"exec", "Card,Apdu,", "00 12 00 00"},
       "6D 00 \nSW 6D 00: instruction code not supported or invalid\n"},
      {{"exec", "Card,Apdu,", "00 A4 04 00 02 3F 00", "-o", "text"},
       "?\nSW 90 00: normal processing\n"},
      // Raw output is the reply's bytes alone; Card,Echo, gives no APDU
      // response.
      {{"exec", "Card,Apdu,", "00 12 00 00", "-o", "raw"}, std::string("\x6D\x00", 2)},
      {{"exec", "Card,Echo,", "6A 82"}, "6A 82 \n"},
      // Card,Apdu, sends the bytes as typed: the card's 61 08 comes back.
      {{"exec", "-v", "Card,Apdu,", "00 88 00 00 01 00"},
       "> 00 88 00 00 01 00\n< 61 08\n61 08 \n"
       "SW 61 08: normal processing: 8 bytes still available (08)\n"},
      // Card,ApduAuto, follows 61XX and 6CXX, and -v shows each exchange.
      {{"exec", "-v", "Card,ApduAuto,", "00 88 00 00 01 00"},
       "> 00 88 00 00 01 00\n< 61 08\n> 00 C0 00 00 08\n< A5 A6 A7 A8 A9 AA AB AC 90 00\n"
       "A5 A6 A7 A8 A9 AA AB AC \n90 00 \nSW 90 00: normal processing\n"},
      {{"exec", "--verbose", "Card,ApduAuto,", "00 CA 01 02 00"},
       "> 00 CA 01 02 00\n< 6C 04\n> 00 CA 01 02 04\n< 01 02 01 02 90 00\n"
       "01 02 01 02 90 00 \nSW 90 00: normal processing\n"},
      {{"exec", "Card,ApduAuto,", "00 CA 01 02 00"},
       "01 02 01 02 90 00 \nSW 90 00: normal processing\n"},
  };
  for (const Case& c : cases) {
    const TResult r = Execute(Program(), Run(c.args));
    // Also 0 for 6D 00: to exec a status word that reports an error is still a reply, and the call
    // itself succeeded.
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, c.out) << c.args[1] << " " << c.args.back() << "\n" << Describe(r);
  }

  // In JSON the exchanges become an array, in the order sent and received, with the direction kept
  // at the start of each string.
  const TResult json =
      Execute(Program(), Run({"--json", "exec", "-v", "Card,ApduAuto,", "00 88 00 00 01 00"}));
  const auto object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["sw"], "90 00");
  EXPECT_EQ(object["sw_kind"], "normal");
  EXPECT_EQ(object["sw_meaning"], "normal processing");
  EXPECT_EQ(object["exchanges"],
            nlohmann::json({"> 00 88 00 00 01 00", "< 61 08", "> 00 C0 00 00 08",
                            "< A5 A6 A7 A8 A9 AA AB AC 90 00"}));
  // Nothing is waiting to be fetched in this new process, so the card answers 69 85, which is of
  // kind "error".
  const auto warning = nlohmann::json::parse(
      Execute(Program(), Run({"--json", "exec", "Card,Apdu,", "00 C0 00 00 01"})).out);
  EXPECT_EQ(warning["sw"], "69 85");
  EXPECT_EQ(warning["sw_kind"], "error");
  EXPECT_FALSE(warning.contains("exchanges")) << "only with -v";
}

TEST_F(ExplainTest, AFailedStepSaysWhatTheStatusWordMeansOnScreenAndInJunit) {
  // Only the first step fails: 6D 00 does not end in 90 00. The others show the patterns at work.
  // 61XX takes 61 08, "XX XX 01 02 9XXX" takes 01 02 01 02 90 00, and "6X XX | 9000" takes 69 85
  // by its first alternative.
  File("s.dls", "Card,Apdu, 00 12 00 00 -> * 90 00\n"
                "Card,Apdu, 00 88 00 00 01 00 -> 61XX\n"
                "Card,ApduAuto, 00 CA 01 02 00 -> XX XX 01 02 9XXX\n"
                "Card,Apdu, 00 C0 00 00 01 -> 6X XX | 9000\n");
  const TResult r = Execute(Program(), Run({"run", "-v", "s.dls", "--junit", "report.xml"}));
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  // Kept in one place because screen and report must say the same. The brackets mark the bytes
  // that differ: 6D stands where 90 was expected, while the 00 after it agrees.
  const std::string failure = "got [6D] 00, expected * 90 00; SW 6D 00: instruction code not "
                              "supported or invalid";
  EXPECT_NE(r.out.find("s.dls:1  Card,Apdu, 00 12 00 00: " + failure + "\n"), std::string::npos)
      << r.out;
  // -v: each step's exchanges under its line, the chain in full.
  EXPECT_NE(r.out.find("s.dls:3  Card,ApduAuto, 00 CA 01 02 00\n"
                       "      > 00 CA 01 02 00\n"
                       "      < 6C 04\n"
                       "      > 00 CA 01 02 04\n"
                       "      < 01 02 01 02 90 00\n"),
            std::string::npos)
      << r.out;
  // The steps after the failed first one still ran.
  EXPECT_NE(r.out.find("4 steps: 3 passed, 1 failed"), std::string::npos) << r.out;
  const std::string report = ReadBack("report.xml");
  EXPECT_NE(report.find("message=\"" + failure + "\""), std::string::npos) << report;
}

// A step that gets no answer counts as failed, and the run cannot go on behind it because its call
// is still under way. The test checks that this holds for both ways to set the limit, and that the
// remaining steps and the next script are left out.
TEST_F(ExplainTest, AStepWithoutAnswerEndsTheRunAtItsLimitWithAReport) {
  struct Case {
    std::vector<std::string> options;
    const char* script;
    const char* verdict;
  };
  // The limit comes once from the option and once from a line in the script. The message gives it
  // in seconds, so 500ms reads 0.5 s.
  const Case cases[] = {
      {{"--step-timeout", "500ms"},
       "Card,Echo, 01 -> 01\nSystem,Sleep,10000\nCard,Echo, 02\n",
       "no answer from the card within 0.5 s"},
      {{},
       "Card,Echo, 01 -> 01\ntimeout 1s\nSystem,Sleep,10000\nCard,Echo, 02\n",
       "no answer from the card within 1 s"},
  };
  for (const Case& c : cases) {
    File("hang.dls", c.script);
    // A second script that must not be started, because the run stops as a whole and not just the
    // script that hangs.
    File("after.dls", "Card,Echo, 03\n");
    std::vector<std::string> args = {"run", "hang.dls", "after.dls", "--junit", "report.xml"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The time is taken around the whole process, so it includes the way out: a program that
    // waited for the sleeping call when closing would be caught too.
    const auto t0 = std::chrono::steady_clock::now();
    const TResult r = Execute(Program(), Run(args));
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The code of a failed run, not the 2 of a wrong command line.
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    // The server's sleep of 10 s is not waited for.
    EXPECT_LT(seconds, 9.0) << Describe(r);
    EXPECT_NE(r.out.find("System,Sleep,10000: " + std::string(c.verdict) +
                         " (the call still runs: the run stops here)\n"),
              std::string::npos)
        << Describe(r);
    EXPECT_EQ(r.out.find("Card,Echo, 02"), std::string::npos) << "the run stops";
    // The two are the echo, which passed, and the sleep, which failed. The echo behind the sleep
    // and the one in after.dls are not counted.
    EXPECT_NE(r.out.find("2 steps: 1 passed, 1 failed, in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(stopped: no answer from the card)"), std::string::npos) << r.out;
    const std::string report = ReadBack("report.xml");
    EXPECT_NE(report.find(c.verdict), std::string::npos) << report;
    EXPECT_NE(report.find("the run stopped: a step had no answer from the card"), std::string::npos)
        << report;
  }
  // A limit that a step keeps to changes nothing.
  File("quick.dls", "timeout 5s\nCard,Echo, 01 -> 01\ntimeout off\nCard,Echo, 02 -> 02\n");
  // Both limits are in play, the script's 5 s for the first step and none from "timeout off" for
  // the second, with the option given as well; quick steps pass under either.
  const TResult quick = Execute(Program(), Run({"run", "quick.dls", "--step-timeout", "30s"}));
  EXPECT_EQ(quick.exitCode, 0) << Describe(quick);
  EXPECT_NE(quick.out.find("2 steps: 2 passed, 0 failed"), std::string::npos) << quick.out;
  // The script is good, so the refusal comes from the option: a bare 5 could mean seconds or
  // milliseconds.
  const TResult bad = Execute(Program(), Run({"run", "quick.dls", "--step-timeout", "5"}));
  EXPECT_EQ(bad.exitCode, 2) << Describe(bad);
  EXPECT_EQ(bad.err.rfind("dulmo: --step-timeout: '5' has no unit", 0), 0u) << bad.err;
}

TEST_F(ExplainTest, AtrDecodesWithoutTheServerAndNamesKnownCards) {
  // A pattern starts at the margin and its descriptions follow on lines that begin with a tab.
  // Patterns are regular expressions over the spaced hex: in "3B 8. 80 01 .*" the dot stands for
  // one digit and ".*" for the rest, so 3B 81 80 01 80 81 fits.
  File("cards.txt", "# a list as pcsc-tools keeps it\n"
                    "3B 02 14 50\n"
                    "\tA card for the tests\n"
                    "\tsecond line\n"
                    "3B 8. 80 01 .*\n"
                    "\tAny contactless card\n");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> lines; // each in the output, in this order
  };
  // The first three rows are the same ATR in different spellings, one of them split over two
  // arguments. TCK is the XOR of the bytes from T0 on: 81, 80, 01 and 80 give 80, so a last byte
  // of 81 is wrong. In 3B 02 14 the 02 promises two historical bytes and one is there.
  const Case cases[] = {
      {{"atr", "3B 02 14 50"},
       0,
       {"ATR: 3B 02 14 50", "TS: 3B (direct convention)", "Protocols: T=0 (no TD1: T=0 only)",
        "Card: A card for the tests", "Card: second line"}},
      {{"atr", "3B:02:14:50"}, 0, {"ATR: 3B 02 14 50"}},
      {{"atr", "3B0214", "50"}, 0, {"ATR: 3B 02 14 50"}},
      // A wrong TCK is said, with the right one, and fails.
      {{"atr", "3B 81 80 01 80 81"},
       1,
       {"TCK: 81 (wrong: 80 is right)", "Problem: TCK does not match",
        "Card: Any contactless card"}},
      {{"atr", "3B 02 14"}, 1, {"Problem: ATR ends inside its historical bytes"}},
  };
  for (const Case& c : cases) {
    TLaunch launch = Run(c.args);
    launch.env["DULMO_CARD_LIST"] = Path("cards.txt");
    launch.args.erase(launch.args.begin(), launch.args.begin() + 2); // no -L: no server
    const TResult r = Execute(Program(), launch);
    EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
    // Where the last line was found. Searching on from there makes the order count; after a miss
    // it stays put, so the lines that follow are still looked for.
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = r.out.find(line + "\n", at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << r.out;
      at = found == std::string::npos ? at : found;
    }
  }
  // Input that cannot be read as an ATR: none at all, half a byte, a letter that is no hex digit,
  // and 100 bytes. This is a usage error with code 2, while an ATR that can be decoded but has a
  // problem gives 1.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"atr"}, {"atr", "3B 0"}, {"atr", "3B 0G"}, {"atr", std::string(200, 'A')}}) {
    const TResult r = Execute(Program(), Bare(args));
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
  }
  // The high digit of T0 (02) is 0, so no interface bytes follow. Without TD1 the card speaks T=0
  // alone, and then there is no TCK, which JSON shows as null.
  const TResult json = Execute(Program(), Bare({"--json", "atr", "3F 02 14 50"}));
  const auto object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["atr"], "3F 02 14 50");
  EXPECT_EQ(object["convention"], "inverse");
  EXPECT_EQ(object["protocols"], nlohmann::json::array({0}));
  EXPECT_TRUE(object["tck"].is_null());
  EXPECT_TRUE(object["problem"].is_null());
  EXPECT_EQ(object["cards"], nlohmann::json::array());
}

// One rule for the hex of an ATR, within an argument as between them; one
// rule for its length; every problem fails, and JSON lists them all.
TEST_F(ExplainTest, AtrHexLengthAndProblemsFollowOneRule) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err; // the start of standard error
  };
  // 17 bytes that are complete in themselves, as 0F announces 15 historical bytes, plus 16 zeros
  // to reach the limit of 33.
  const std::string atr33 = "3B 0F 80 31 80 65 B0 85 03 00 EF 12 0F FF 82 90 00 " +
                            std::string("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // "3B 2 14 50 0" has eight digits, so joined without care it would pass as 3B 21 45 00. Each
  // group must therefore be whole bytes by itself, whether spaces, colons or arguments part them.
  // For length, 33 bytes are decoded and fail with 1 for the surplus, while 34 are refused with 2.
  const Case cases[] = {
      {{"atr", "3B 2 14 50 0"},
       2,
       "dulmo: '2' in '3B 2 14 50 0' is no whole number of hex bytes (each byte two digits: 3B "
       "02 14 50)\n"},
      {{"atr", "3B:2:14:50:0"}, 2, "dulmo: '2' in '3B:2:14:50:0' is no whole number"},
      {{"atr", "3B", "2", "14", "50", "0"}, 2, "dulmo: '2' is no whole number of hex bytes"},
      {{"atr", "3B0214 50"}, 0, ""},
      {{"atr", atr33}, 1, ""}, // 33 bytes, the last 16 too many: decoded
      {{"atr", atr33 + " 00"}, 2, "dulmo: an ATR has 33 bytes at most; this one has 34\n"},
      {{"atr", atr33 +
                   " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00 00 00 00"},
       2,
       "dulmo: an ATR has 33 bytes at most; this one has 65\n"},
  };
  for (const Case& c : cases) {
    const TResult r = Execute(Program(), Bare(c.args));
    EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
    // Compares as much of standard error as the case gives; where that is empty, only the exit
    // code is tested.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << Describe(r);
  }

  struct JsonCase {
    const char* atr;
    // A JSON value and not a string, so that a case can ask for null when TS names no convention.
    nlohmann::json convention;
    std::vector<std::string> problems;
  };
  // In 3B 03 80 35 01 the object 35 announces 5 bytes and one follows. In 3B 02 00 90 one byte
  // stands where the status indicator needs three. In 3B 80 40 00 the 80 brings TD1, whose 40
  // brings TC2 with the value 00. 12 10 7F 00 has three faults at once, and they must come in the
  // order of the bytes. The last row starts with 03, an inverse card read the direct way, and has
  // no problem.
  const JsonCase jsonCases[] = {
      {"3B 02 14 50", "direct", {}},
      {"3B 03 80 35 01",
       "direct",
       {"the historical data object 35 (5 bytes) runs past the end of the historical bytes"}},
      {"3B 02 00 90", "direct", {"category 00 without its status indicator of 3 bytes at the end"}},
      {"3B 80 40 00", "direct", {"TC2 00: the work waiting integer WI 0 is reserved"}},
      {"12 10 7F 00",
       nullptr,
       {"TS 12 is no convention (3B direct, 3F inverse)",
        "TA1 7F: Fi reserved (7), Di reserved (F)", "1 extra byte after the ATR"}},
      {"03 59 5B FF CB 6F 69 F6 FF", "inverse", {}},
  };
  for (const JsonCase& c : jsonCases) {
    const TResult r = Execute(Program(), Bare({"--json", "atr", c.atr}));
    EXPECT_EQ(r.exitCode, c.problems.empty() ? 0 : 1) << Describe(r);
    const auto object = nlohmann::json::parse(r.out);
    EXPECT_EQ(object["convention"], c.convention) << r.out;
    EXPECT_EQ(object["problems"], nlohmann::json(c.problems)) << r.out;
    // The field "problem" holds the same texts as the list "problems", joined by "; ", or null
    // when there are none.
    std::string joined;
    for (const std::string& problem : c.problems)
      joined += (joined.empty() ? "" : "; ") + problem;
    EXPECT_EQ(object["problem"], c.problems.empty() ? nlohmann::json() : nlohmann::json(joined))
        << r.out;
  }
}

// The list names an inverse-convention card read as 03 by its values; all
// its description lines come, whole.
TEST_F(ExplainTest, AtrNamesAnInverseCardReadAs03WithAllItsLines) {
  // The list has the card's values, the command line the bytes as read the direct way. Inverting
  // the bits of a byte and reversing their order leads from one to the other: 59 is 01011001,
  // inverted 10100110, reversed 01100101, which is 65. In the same way 03 becomes 3F and CB
  // becomes 2C.
  std::string list = "3F 65 25 00 2C 09 69 90 00\n";
  std::string longLine = "An inverse card";
  // Grows to 303 characters, and with the 13 lines added below the card has 14 descriptions. A
  // reader with a short line buffer or a small limit on lines would lose some of it.
  while (longLine.size() < 300)
    longLine += " with a long description";
  list += "\t" + longLine + "\n";
  for (int i = 2; i <= 14; ++i)
    list += "\tline " + std::to_string(i) + "\n";
  File("cards.txt", list);
  TLaunch launch = Bare({"atr", "03 59 5B FF CB 6F 69 F6 FF"});
  launch.env["DULMO_CARD_LIST"] = Path("cards.txt");
  const TResult r = Execute(Program(), launch);
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  std::string cards = "Card: " + longLine + "\n";
  for (int i = 2; i <= 14; ++i)
    cards += "Card: line " + std::to_string(i) + "\n";
  // One search for the whole block: the lines must follow the category directly, complete and in
  // order. The category is 2C, the converted value, and not the CB that was typed.
  EXPECT_NE(r.out.find("Category: 2C (proprietary)\n" + cards), std::string::npos) << r.out;
}

// After VERIFY, 63 CX is the tries left and 63 00 a failed authentication;
// after another command, a counter: in exec, in JSON and in a failed step.
TEST_F(ExplainTest, AStatusWordIsExplainedForTheCommandItAnswers) {
  // Makes the simulated server answer Card,Apdu with 63 C2 whatever is sent, so a difference in
  // the explanation can come only from the command.
  const std::string scenario = "replyhex Card,Apdu 63 C2\n";
  // Instruction 20 is VERIFY, here with the four digits 1234 as ASCII. In the reply 63 C2 the last
  // digit is the number of tries left, 2.
  const std::string verify = "00 20 00 81 04 31 32 33 34";
  const TResult r = Execute(Program(), Run({"exec", "Card,Apdu,", verify}, scenario));
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out, "63 C2 \nSW 63 C2: warning, memory changed: authentication failed, 2 tries left "
                   "(VERIFY)\n");
  // The same reply to instruction B0 says nothing about tries, so the 2 is given as a plain
  // counter.
  const TResult other = Execute(Program(), Run({"exec", "Card,Apdu,", "00 B0 00 00 02"}, scenario));
  EXPECT_EQ(other.out, "63 C2 \nSW 63 C2: warning, memory changed: counter at 2\n") << other.out;
  const auto object = nlohmann::json::parse(
      Execute(Program(), Run({"--json", "exec", "Card,Apdu,", verify}, scenario)).out);
  EXPECT_EQ(object["sw_meaning"],
            "warning, memory changed: authentication failed, 2 tries left (VERIFY)");

  File("s.dls", "Card,Apdu, " + verify + " -> 90 00\n");
  // The step expected 90 00 and both bytes differ, so the brackets take in the whole reply. The
  // explanation needs the command here too, which the run has to hand on from the step.
  const TResult run = Execute(Program(), Run({"run", "s.dls"}, scenario));
  EXPECT_EQ(run.exitCode, 1) << Describe(run);
  EXPECT_NE(run.out.find("got [63 C2], expected 90 00; SW 63 C2: warning, memory changed: "
                         "authentication failed, 2 tries left (VERIFY)\n"),
            std::string::npos)
      << run.out;
}

TEST_F(ExplainTest, DevicesVerboseDecodesTheAtrOfTheCardInTheSelectedDevice) {
  const TResult r = Execute(Program(), Run({"devices", "--verbose"}));
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("card in the selected device:\n"
                       "  Device: 0\n"
                       "  Port: COM1\n"
                       "  State: active\n"
                       "  ATR: 3B F8 13 00 00 81 31 FE 45 4A 43 4F 50 76 32 34 31 B7\n"),
            std::string::npos)
      << r.out;
  // The simulated server gives the ATR alone: dulmo decodes it.
  EXPECT_NE(r.out.find("  TS: 3B (direct convention)\n"), std::string::npos) << r.out;
  // The XOR of the bytes from F8 to the last 31 is B7, equal to the last byte, so the check holds.
  EXPECT_NE(r.out.find("  TCK: B7 (valid)\n"), std::string::npos) << r.out;

  // Device 1 is empty. That is no failure, so the exit code stays 0, and with no ATR there must be
  // no decoded lines.
  const TResult none = Execute(Program(), Run({"--device", "1", "devices", "-v"}));
  EXPECT_EQ(none.exitCode, 0) << Describe(none);
  EXPECT_NE(none.out.find("  State: no card\n"), std::string::npos) << none.out;
  EXPECT_EQ(none.out.find("TS:"), std::string::npos) << none.out;
}

} // namespace
} // namespace clitest
