// The script format, the matching of replies and the report of what
// differs, without a server.
#include "script/Script.h"
#include "script/Escape.h"
#include "script/Pattern.h"
#include "script/Times.h"
#include "textconv/MyStr.h"
#include "textconv/TextLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& hex) {
  const std::string bytes = HexTextToBytes(hex);
  return Bytes(bytes.begin(), bytes.end());
}

TScript Parse(const std::string& text) {
  TScript script;
  std::string error;
  EXPECT_TRUE(ParseScript(text, "t.dls", script, error)) << error;
  return script;
}

// The first step's expectation applied to a reply (or an error).
std::string JudgeReply(const std::string& line, const Bytes& reply, bool failed = false,
                       int32_t code = 0) {
  const TScript script = Parse(line);
  TOutcome outcome;
  outcome.failed = failed;
  outcome.code = code;
  outcome.errorText = failed ? "no card" : "";
  outcome.bytes = reply.data();
  outcome.length = reply.size();
  return Judge(script.steps.at(0).expect, outcome);
}

TEST(Script, StepsCarryCommandRequestAndExpectation) {
  const TScript script = Parse("# a comment\n"
                               "\n"
                               "Card,Apdu, 00A4 00 0C 02 3F00 -> 90 00   # select the MF\r\n"
                               "Card,Echo, \"ab\\r\\n\\x00\" 7F -> \"ab\" *\n"
                               "\"Vendor,Odd Name,\" -> error 17\n"
                               "Device,Select,-1\n"
                               "wait CardActive 1 30s\n"
                               "wait TaskListChange 1.5s\n"
                               "sleep 250ms\n"
                               "repeat 3\n"
                               "  repeat 2\n"
                               "    Card,Echo, 01 -> 01\n"
                               "  end\n"
                               "end\n");
  ASSERT_EQ(script.steps.size(), 8u);
  const TStep& apdu = script.steps[0];
  EXPECT_EQ(apdu.line, 3);
  EXPECT_EQ(apdu.command, "Card,Apdu,");
  EXPECT_EQ(apdu.request, B("00 A4 00 0C 02 3F 00"));
  EXPECT_EQ(apdu.source, "Card,Apdu, 00A4 00 0C 02 3F00");
  EXPECT_EQ(apdu.expect.source, "90 00");
  EXPECT_EQ(apdu.expect.kind, TExpectation::Kind::Reply);

  const TStep& echo = script.steps[1];
  EXPECT_EQ(echo.request, B("61 62 0D 0A 00 7F"));
  EXPECT_TRUE(echo.expect.textual);

  EXPECT_EQ(script.steps[2].command, "Vendor,Odd Name,");
  EXPECT_EQ(script.steps[2].expect.kind, TExpectation::Kind::Error);
  EXPECT_EQ(script.steps[2].expect.code, 17);
  EXPECT_EQ(script.steps[3].command, "Device,Select,-1") << "a minus is no arrow";
  EXPECT_EQ(script.steps[3].expect.kind, TExpectation::Kind::Success);

  const TStep& wait = script.steps[4];
  EXPECT_EQ(wait.kind, TStep::Kind::Wait);
  EXPECT_EQ(wait.event.kind, TEventKind::CardActive);
  EXPECT_EQ(wait.event.device, 1);
  EXPECT_EQ(wait.milliseconds, 30000);
  EXPECT_FALSE(script.steps[5].event.device.has_value());
  EXPECT_EQ(script.steps[5].milliseconds, 1500);
  EXPECT_EQ(script.steps[6].kind, TStep::Kind::Sleep);
  EXPECT_EQ(script.steps[6].milliseconds, 250);

  const TStep& outer = script.steps[7];
  EXPECT_EQ(outer.kind, TStep::Kind::Repeat);
  EXPECT_EQ(outer.count, 3u);
  ASSERT_EQ(outer.body.size(), 1u);
  EXPECT_EQ(outer.body[0].count, 2u);
  EXPECT_EQ(outer.body[0].body.at(0).line, 12);
}

TEST(Script, TextIsUtf8ReadAsLatin1) {
  const TScript script = Parse("Card,Echo, \"\xC3\xA9\xE2\x82\xAC\" -> \"\xC3\xA9?\"\n");
  EXPECT_EQ(script.steps[0].request, B("E9 3F")) << "é is one byte, the euro sign is none";
}

TEST(Script, SyntaxErrorsNameFileLineAndProblem) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"Card,Apdu, 00 A4 0G\n", "t.dls:1: '0G' in '0G' is no hex byte"},
      {"\n\nCard,Apdu, 123\n", "t.dls:3: '123' is no hex: bytes are pairs of hex digits"},
      {"Card,Echo, \"abc\n", "t.dls:1: text not closed: a '\"' is missing"},
      {"Card,Echo, \"a\\qb\"\n", "t.dls:1: unknown escape \\q"},
      {"Card,Echo, \"\\x4\"\n", "t.dls:1: \\x needs two hex digits"},
      {"Card,Echo, XX\n", "t.dls:1: 'XX': XX stands for any byte only in an expected reply"},
      {"Card,Echo, * -> 01\n", "t.dls:1: '*' stands for any bytes only in an expected reply"},
      {"Card,Echo, 01 ->\n", "t.dls:1: nothing after '->'"},
      {"Card,Echo, 01 -> 01 | | 02\n", "t.dls:1: an empty alternative around '|'"},
      {"Card,Echo, 01 -> 01 |\n", "t.dls:1: an empty alternative around '|'"},
      {"Card,Echo, 01 -> 01 -> 01\n", "t.dls:1: a second '->' on one line"},
      {"Card,Echo, 01 | 02\n", "t.dls:1: '|' separates expected replies"},
      {"Card,Echo, -> error 0\n", "t.dls:1: an error code is a number from 1 to 2147483647"},
      {"Card,Echo, -> error 5 6\n", "t.dls:1: write -> error, or -> error CODE"},
      {"Card,Echo, -> 90 error\n", "t.dls:1: error stands alone after '->'"},
      {"-> 90 00\n", "t.dls:1: a line starts with the command"},
      {"wait CardActive\n", "t.dls:1: write wait EVENT [DEVICE] TIME"},
      {"wait CardGone 1 5s\n", "t.dls:1: unknown event 'CardGone'"},
      {"wait CardActive x 5s\n", "t.dls:1: bad device number 'x'"},
      {"wait TaskListChange 1 5s\n", "t.dls:1: TaskListChange comes from no device"},
      {"wait CardActive 1 30\n", "t.dls:1: '30' has no unit"},
      {"wait CardActive 1 2days\n", "t.dls:1: '2days' has no unit"},
      {"sleep 25h\n", "t.dls:1: '25h' has no unit"},
      {"timeout 2h\n",
       "t.dls:1: '2h' has no unit dulmo knows ('h'): the units are ms, s and m (500ms, 30s, 2m)"},
      {"sleep 30\n", "t.dls:1: '30' has no unit: the units are ms, s and m (500ms, 30s, 2m)"},
      {"sleep 1441m\n", "t.dls:1: '1441m' is longer than a day"},
      {"repeat\n", "t.dls:1: write repeat COUNT"},
      {"repeat -1\nend\n", "t.dls:1: write repeat COUNT"},
      {"repeat 4294967296\nend\n", "t.dls:1: write repeat COUNT"},
      // Counts the runner cannot count are refused, the largest it can is
      // taken (below).
      {"repeat 4294967295\nend\n", "t.dls:1: write repeat COUNT (0 to 2147483647), the block"},
      {"repeat 2147483648\nend\n", "t.dls:1: write repeat COUNT (0 to 2147483647)"},
      {"Card,Echo, 01\nrepeat 2\n  Card,Echo, 01\n", "t.dls:2: repeat without end"},
      {"end\n", "t.dls:1: end without repeat"},
      {"repeat 2\nend now\n", "t.dls:2: end stands alone on its line"},
      {"repeat 2 \"x\"\nend\n", "t.dls:1: repeat takes words only"},
      // Half-byte masks: only in an expected reply, and a whole number of bytes.
      {"Card,Echo, 01 -> 6XX\n", "t.dls:1: '6XX' is no whole number of bytes: each byte is two "
                                 "hex digits, or X for any half of it (61XX, 9XXX)"},
      {"Card,Echo, 01 -> 90 0\n", "t.dls:1: '0' is no whole number of bytes"},
      {"\nCard,Echo, 01 -> X\n", "t.dls:2: 'X' is no whole number of bytes"},
      {"Card,Echo, 01 -> 6Y XX\n", "t.dls:1: '6Y' in '6Y' is no hex byte"},
      {"Card,Echo, 6X\n", "t.dls:1: '6X': X stands for any half byte only in an expected reply"},
      {"Card,Echo, X0 -> 01\n",
       "t.dls:1: 'X0': X stands for any half byte only in an expected reply"},
      {"timeout\n", "t.dls:1: write timeout TIME (or timeout off), as in: timeout 5s"},
      {"timeout 5s 6s\n", "t.dls:1: write timeout TIME"},
      {"timeout 0s\n", "t.dls:1: a timeout is longer than 0 (timeout off: none)"},
      {"timeout 5\n", "t.dls:1: '5' has no unit"},
      {"timeouts 5s\n", "t.dls:1: unknown keyword 'timeouts' (keywords: wait, sleep, timeout, "
                        "repeat, end;"},
  };
  for (const Case& c : cases) {
    TScript script;
    std::string error;
    EXPECT_FALSE(ParseScript(c.text, "t.dls", script, error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\ngave: " << error;
    EXPECT_TRUE(script.steps.empty());
  }
}

TEST(Script, TimeoutLinesGiveTheLimitOfTheStepsAfterThem) {
  const TScript script = Parse("timeout 5s\nCard,Echo, 01\ntimeout 250ms\ntimeout off\n");
  ASSERT_EQ(script.steps.size(), 4u);
  EXPECT_EQ(script.steps[0].kind, TStep::Kind::Timeout);
  EXPECT_EQ(script.steps[0].milliseconds, 5000);
  EXPECT_EQ(script.steps[2].milliseconds, 250);
  EXPECT_EQ(script.steps[3].kind, TStep::Kind::Timeout);
  EXPECT_EQ(script.steps[3].milliseconds, 0) << "off: no limit";
  // The same times on the command line.
  int64_t ms = 0;
  std::string error;
  EXPECT_TRUE(ParseTime("1.5s", ms, error));
  EXPECT_EQ(ms, 1500);
  EXPECT_FALSE(ParseTime("0ms", ms, error));
  EXPECT_EQ(error, "'0ms' is no time above 0");
  EXPECT_FALSE(ParseTime("5", ms, error));
  EXPECT_EQ(error.rfind("'5' has no unit", 0), 0u) << error;
}

TEST(Script, LimitsOfRequestsCommandsAndNesting) {
  std::string error;
  TScript script;
  const std::string full = "Card,Echo, " + std::string(ScriptMaxRequest * 2, 'A') + "\n";
  EXPECT_TRUE(ParseScript(full, "t.dls", script, error)) << error;
  EXPECT_EQ(script.steps.at(0).request.size(), ScriptMaxRequest);
  EXPECT_FALSE(ParseScript("Card,Echo, " + std::string(ScriptMaxRequest * 2 + 2, 'A'), "t.dls",
                           script, error));
  EXPECT_NE(error.find("longer than the 32000 bytes"), std::string::npos) << error;

  EXPECT_TRUE(ParseScript("C," + std::string(253, 'C'), "t.dls", script, error));
  EXPECT_FALSE(ParseScript("C," + std::string(254, 'C'), "t.dls", script, error));
  EXPECT_EQ(error, "t.dls:1: the command is longer than 255 characters");

  EXPECT_TRUE(ParseScript("repeat 2147483647\nend\n", "t.dls", script, error)) << error;
  EXPECT_EQ(script.steps.at(0).count, ScriptMaxRepeat);

  std::string nested;
  for (int i = 0; i < ScriptMaxNesting; ++i)
    nested += "repeat 1\n";
  for (int i = 0; i < ScriptMaxNesting; ++i)
    nested += "end\n";
  EXPECT_TRUE(ParseScript(nested, "t.dls", script, error)) << error;
  EXPECT_FALSE(ParseScript("repeat 1\n" + nested + "end\n", "t.dls", script, error));
  EXPECT_NE(error.find("nested deeper than 100"), std::string::npos) << error;
}

// A script is text: a control byte, wherever it stands, is an error that
// names the line and shows the byte, and the message is whole.
TEST(Script, ControlBytesAreErrorsThatShowTheByte) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"Card,Echo, 01\nCard,Ec" + nul + "ho, 01\n",
       "t.dls:2: byte \\x00 in column 8 is not text (in a request: 00 or \"\\x00\")"},
      {nul + "\n", "t.dls:1: byte \\x00 in column 1 is not text"},
      {"Card,Echo, 0" + nul + "1\n", "t.dls:1: byte \\x00 in column 13 is not text"},
      {"Card,Echo, \"a" + nul + "b\"\n", "t.dls:1: byte \\x00 in column 14 is not text"},
      {"Card,Echo, 01 # a comment " + nul + "\n", "t.dls:1: byte \\x00 in column 27"},
      {"Card,Echo, \"\x1B[0m\"\n", "t.dls:1: byte \\x1B in column 13 is not text (in a request: "
                                   "1B or \"\\x1B\")"},
      {"Card,Echo, 01\x7F\n", "t.dls:1: byte \\x7F in column 14"},
      {"Card,Echo, 01\r02\r\n", "t.dls:1: byte \\x0D in column 14"},
      {"Card,Echo,\x0B"
       "01\n",
       "t.dls:1: byte \\x0B in column 11"},
      {"\n\n\x0C\n", "t.dls:3: byte \\x0C in column 1"},
  };
  for (const Case& c : cases) {
    TScript script;
    std::string error;
    EXPECT_FALSE(ParseScript(c.text, "t.dls", script, error)) << EscapeUserText(c.text);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << EscapeUserText(c.text) << "\ngave: " << error;
    EXPECT_EQ(error.find('\0'), std::string::npos);
  }
  // What is text: tabs, CR LF line ends, Latin-1 and UTF-8.
  const TScript script = Parse("Card,Echo,\t01\t\"\xE9\xC3\xA9\" -> *\r\nCard,Echo, 02\r");
  EXPECT_EQ(script.steps.size(), 2u);
}

// A word that starts a line is a keyword or a command, and a command has
// a ','; a misspelled keyword is named as such, not taken for a command
// with a broken request.
TEST(Script, AWordWithoutACommaIsAMisspelledKeyword) {
  const std::string keywords =
      " (keywords: wait, sleep, timeout, repeat, end; a command has a ',', as in Card,Apdu,)";
  const std::pair<const char*, std::string> cases[] = {
      {"wiat CardActive 0 5s\n", "t.dls:1: unknown keyword 'wiat'" + keywords},
      {"Card,Echo, 01\nslep 500ms\n", "t.dls:2: unknown keyword 'slep'" + keywords},
      {"repeat 2\n  Card,Echo, 01\ned\n", "t.dls:3: unknown keyword 'ed'" + keywords},
      {"Wait CardActive 1 5s\n", "t.dls:1: unknown keyword 'Wait'" + keywords},
      {"Echo 01 -> 01\n", "t.dls:1: unknown keyword 'Echo'" + keywords},
  };
  for (const auto& [text, expected] : cases) {
    TScript script;
    std::string error;
    EXPECT_FALSE(ParseScript(text, "t.dls", script, error)) << text;
    EXPECT_EQ(error, expected) << text;
  }
  // A quoted command is sent as written, comma or not.
  const TScript quoted = Parse("\"Ping\" -> error\n");
  EXPECT_EQ(quoted.steps.at(0).command, "Ping");
}

TEST(Pattern, RepliesAgainstExpectations) {
  struct Case {
    const char* line;
    const char* reply;
    const char* judged; // empty: the reply passes
  };
  const Case cases[] = {
      {"C, -> 90 00", "90 00", ""},
      {"C, -> 9000", "90 00", ""},
      {"C, -> 90 00", "6A 82", "got [6A 82], expected 90 00"},
      {"C, -> 90 00", "3F 00 90 00", "got [3F 00] 90 00, expected 90 00"},
      {"C, -> 90 00", "90", "got 90 (1 byte short), expected 90 00"},
      {"C, -> 90 00", "90 00 01", "got 90 00 [01], expected 90 00"},
      {"C, -> 90 00", "", "got nothing (2 bytes short), expected 90 00"},
      {"C, -> XX XX 90 00", "12 34 90 00", ""},
      {"C, -> 6CXX", "6C 10", ""},
      {"C, -> * 90 00", "90 00", ""},
      {"C, -> * 90 00", "01 02 03 90 00", ""},
      {"C, -> .. 90 00", "01 90 00", ""},
      {"C, -> * 90 00", "01 02 6A 82", "got 01 02 [6A 82], expected * 90 00"},
      {"C, -> 61 * 90 00", "61 90 00", ""},
      {"C, -> 61 * 00 * 90 00", "61 00 90 00", ""},
      {"C, -> 01 * 02", "01", "got 01 (1 byte short), expected 01 * 02"},
      {"C, -> *", "", ""},
      {"C, -> 90 00 | 62 83", "62 83", ""},
      {"C, -> * 90 00 | * 61 XX", "61 10 6A 82", "got 61 10 [6A] 82, expected * 90 00 | * 61 XX"},
      {"C, -> \"OK\"", "4F 4B", ""},
      {"C, -> \"OK\"", "4F 4C", "got \"O[L]\", expected \"OK\""},
      {"C, -> \"Name: \" *", "4E 61 6D 65 3A 20 41 0D 0A", ""},
      {"C, -> \"a[b]\"", "61 5B 63 5D", "got \"a\\x5B[c]\\x5D\", expected \"a[b]\""},
      {"C, -> \"\"", "", ""},
      {"C, -> \"\"", "41", "got \"[A]\", expected \"\""},
      {"C, -> error", "90 00", "got 90 00, expected error"},
      {"C,", "01", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JudgeReply(c.line, B(c.reply)), c.judged) << c.line << " / " << c.reply;
}

TEST(Pattern, HalfByteMasksTakeAnyHalfWhereXStands) {
  struct Case {
    const char* expect;
    const char* reply;
    bool matches;
  };
  const Case cases[] = {
      {"61XX", "61 00", true},
      {"61XX", "61 FF", true},
      {"61XX", "62 13", false},
      {"9XXX", "90 00", true},
      {"9XXX", "9F 22", true},
      {"9XXX", "6A 82", false},
      {"6X XX", "6A 82", true},
      {"6X XX", "6F FF", true},
      {"6X XX", "90 00", false},
      {"X0", "A0", true},
      {"X0", "A1", false},
      {"6x82", "6A 82", true},
      {"63 CX", "63 C2", true},
      {"63 CX", "63 D2", false},
      {"* 9XXX", "01 02 91 10", true},
      {"XX 9X 00", "01 9F 00", true},
      {"XX 9X 00", "01 9F 01", false},
      {"61XX | 9000", "90 00", true},
      {"6CXX", "6C", false},
      {"6CXX", "6C 10 00", false},
  };
  for (const Case& c : cases) {
    const std::string line = std::string("C, -> ") + c.expect;
    const TScript script = Parse(line);
    bool matched = false;
    const Bytes reply = B(c.reply);
    for (const TPattern& pattern : script.steps.at(0).expect.alternatives)
      matched = matched || Matches(pattern, reply.data(), reply.size());
    EXPECT_EQ(matched, c.matches) << c.expect << " / " << c.reply;
  }
  // What differs is marked byte by byte, the half that matches too.
  EXPECT_EQ(JudgeReply("C, -> 6X 00", B("90 00")), "got [90] 00, expected 6X 00");
  EXPECT_EQ(JudgeReply("C, -> 9XXX", B("6A 82")), "got [6A] 82, expected 9XXX");
}

TEST(Pattern, AFailedApduStepSaysWhatItsStatusWordMeans) {
  struct Case {
    const char* command;
    const char* line;
    const char* reply;
    const char* judged;
  };
  const Case cases[] = {
      {"Card,Apdu,", "Card,Apdu, 00 -> * 90 00", "6A 82",
       "got [6A 82], expected * 90 00; SW 6A 82: wrong parameters P1-P2: file or application "
       "not found"},
      {"Card,ApduAuto,", "Card,ApduAuto, 00 -> 90 00", "63 C2",
       "got [63 C2], expected 90 00; SW 63 C2: warning, memory changed: counter at 2 (after "
       "VERIFY: tries left)"},
      {"Vendor,SendApdu,", "Vendor,SendApdu, 00 -> error", "61 13",
       "got 61 13, expected error; SW 61 13: normal processing: 19 bytes still available (13)"},
      // A reply that is no APDU response says nothing more.
      {"Card,Echo,", "Card,Echo, 00 -> 90 00", "6A 82", "got [6A 82], expected 90 00"},
      // Too short for a status word: the bytes alone.
      {"Card,Apdu,", "Card,Apdu, 00 -> 90 00", "90", "got 90 (1 byte short), expected 90 00"},
      {"Card,Apdu,", "Card,Apdu, 00 -> 90 00", "90 00", ""},
  };
  for (const Case& c : cases) {
    const TScript script = Parse(c.line);
    const Bytes reply = B(c.reply);
    TOutcome outcome;
    outcome.bytes = reply.data();
    outcome.length = reply.size();
    EXPECT_EQ(Judge(script.steps.at(0).expect, outcome, c.command), c.judged) << c.line;
  }
}

TEST(Pattern, ErrorsAgainstExpectations) {
  EXPECT_EQ(JudgeReply("C,", {}, true, 5), "got error 5 \"no card\"");
  EXPECT_EQ(JudgeReply("C, -> 90 00", {}, true, 5), "got error 5 \"no card\", expected 90 00");
  EXPECT_EQ(JudgeReply("C, -> error", {}, true, 5), "");
  EXPECT_EQ(JudgeReply("C, -> error 5", {}, true, 5), "");
  EXPECT_EQ(JudgeReply("C, -> error 4", {}, true, 5),
            "got error [5] \"no card\", expected error 4");
  EXPECT_EQ(JudgeReply("C, -> error 4", {}, true, 0), "got error \"no card\", expected error 4")
      << "an error without a server code meets no code";
  // A code without a text: what this tool's libraries mean by it.
  const TScript script = Parse("C, -> 90 00");
  TOutcome outcome;
  outcome.failed = true;
  outcome.code = 4;
  EXPECT_EQ(Judge(script.steps.at(0).expect, outcome),
            "got error 4 (no text: no such device or reader), expected 90 00");
  outcome.code = 99;
  EXPECT_EQ(Judge(script.steps.at(0).expect, outcome), "got error 99, expected 90 00");
  EXPECT_EQ(ServerErrorLine(5, ""),
            "error 5 (no text: no card, or one that is invalid, locked or gone)");
  EXPECT_EQ(ServerErrorLine(5, "No card"), "error 5: No card");
}

TEST(Pattern, LongRepliesShowAWindowAroundTheFirstDifference) {
  Bytes reply(1000, 0x11);
  reply[500] = 0x22;
  const std::string judged = JudgeReply("C, -> * 11 11", reply);
  EXPECT_EQ(judged, "") << "a match is a match, however long";
  Bytes expected = reply;
  expected[500] = 0x11;
  std::string pattern = "C, -> ";
  for (const uint8_t b : expected)
    pattern += IntToHexStr(b, 2);
  const std::string shown = JudgeReply(pattern, reply);
  EXPECT_EQ(shown.rfind("got ... 11 11 11 11 11 11 11 11 [22] 11", 0), 0u) << shown;
  EXPECT_NE(shown.find(" ... (1000 bytes), expected"), std::string::npos) << shown;
}

TEST(Escape, TextsComeOutAsUtf8WithControlBytesEscaped) {
  // Server text is Latin-1 through and through.
  EXPECT_EQ(EscapeServerText("caf\xE9\r\n\x7F\xFF\t"), "caf\xC3\xA9\\x0D\\x0A\\x7F\xC3\xBF\\x09");
  EXPECT_EQ(EscapeServerText("\x80\x9F\xA0"), "\\x80\\x9F\xC2\xA0") << "C1 controls";
  // Script text: valid UTF-8 stays, a stray byte is Latin-1, a tab stays.
  EXPECT_EQ(EscapeUserText("\xC3\xA9 \xE9\t\x01"), "\xC3\xA9 \xC3\xA9\t\\x01");
  // Reply lines as exec -o text prints them: line ends and tabs stay.
  EXPECT_EQ(EscapeTextLines("A\x01\x1B"
                            "B\tC\nD\x7F\xE9\x85\n"),
            "A\\x01\\x1B"
            "B\tC\nD\\x7F\xC3\xA9\\x85");
  const Bytes reply = B("E9 0D 5B 22 5C 41");
  EXPECT_EQ(EscapeQuoted(reply.data(), reply.size(), {false, true, true, false, false, true}),
            "\"\xC3\xA9[\\r\\x5B]\\\"\\\\[A]\"");
}

// What a script or the command line holds comes out in characters that
// XML 1.0 allows and a terminal shows: controls as \xHH, noncharacters
// (which XML forbids in part) as \u{...}; shown again, it stays as it is.
TEST(Escape, UserTextHoldsOnlyCharactersXmlAllows) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBF\xBF", "\\u{FFFF}"},
      {"a\xEF\xBF\xBE"
       "b",
       "a\\u{FFFE}b"},
      {"\xEF\xB7\x90", "\\u{FDD0}"},
      {"\xF4\x8F\xBF\xBF", "\\u{10FFFF}"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // an emoji is text
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},          // U+FFFD is text
      {"\xC2\x85", "\\x85"},                     // C1 control in UTF-8
      {"\x85", "\\x85"},                         // and as a Latin-1 byte
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\\x80"}, // a surrogate is no UTF-8
      {std::string("\0\x1F\x7F", 3), "\\x00\\x1F\\x7F"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(EscapeUserText(text), shown) << shown;
    EXPECT_EQ(EscapeUserText(EscapeUserText(text)), EscapeUserText(text)) << shown;
  }
}

// Times as steps and figures print them: a time that would show as
// 0.000 ms comes in microseconds.
TEST(Output, TimesBelowHalfAMicrosecondShowInMicroseconds) {
  const std::pair<double, const char*> cases[] = {
      {0.412, "0.412 ms"},        {1500.25, "1500.250 ms"},     {0.0006, "0.001 ms"},
      {0.00025, "0.250 \u00B5s"}, {0.0000004, "0.000 \u00B5s"}, {0, "0.000 \u00B5s"},
  };
  for (const auto& [ms, text] : cases)
    EXPECT_EQ(FormatMs(ms), text) << ms;
}

TEST(TextLines, HexTextTextAndCharacterSets) {
  const Bytes twenty = B("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14");
  EXPECT_EQ(HexLines(twenty.data(), 20),
            "01 02 03 04 05 06 07 08 \n09 0A 0B 0C 0D 0E 0F 10 \n11 12 13 14 ");
  EXPECT_EQ(HexLines(twenty.data(), 16), "01 02 03 04 05 06 07 08 \n09 0A 0B 0C 0D 0E 0F 10 ");
  EXPECT_EQ(HexLines(twenty.data(), 0), "");

  const Bytes text = B("41 0D 0A 42 0D 43 0A 44 00 45");
  EXPECT_EQ(TextLines(text.data(), static_cast<int32_t>(text.size())), "A\nB\nC\nD");
  EXPECT_EQ(TextLines(text.data(), 3), "A\n");

  // The pane's hex rule, without its limit of 255 characters per line.
  for (const char* line : {"41 42 43", "4A4B4C", "1 2 3", "abc", "12345", "123 4 5A789", "0x1F",
                           "G1", ",,", "4-1,4:2"}) {
    uint8_t buffer[200];
    const uint8_t n = HexToBytes(0, line, buffer);
    EXPECT_EQ(HexTextToBytes(line), std::string(reinterpret_cast<char*>(buffer), n)) << line;
  }
  EXPECT_EQ(HexTextToBytes(std::string(600, '1')).size(), 300u);

  EXPECT_EQ(Latin1ToUtf8("\xE9\x41\xFF"), "\xC3\xA9\x41\xC3\xBF");
  EXPECT_EQ(Utf8ToLatin1("\xC3\xA9\x41\xC3\xBF"), "\xE9\x41\xFF");
  EXPECT_EQ(Utf8ToLatin1("\xE2\x82\xAC"), "?");      // beyond Latin-1
  EXPECT_EQ(Utf8ToLatin1("\xF0\x9F\x98\x80"), "??"); // outside the basic plane
  EXPECT_EQ(Utf8ToLatin1("\xE9\x41"), "\xE9\x41");   // not UTF-8: taken as it is
  EXPECT_EQ(Utf8ToLatin1("\xC0\x80"), "\xC0\x80");   // an overlong form is no character
}

} // namespace
