#include "recording/Recording.h"

#include "component/DulmoComand.h"

#include <gtest/gtest.h>

namespace {

using recording::Bytes;

const char* const Sample = "dulmo recording 1\n"
                           "tool dulmo 2.04\n"
                           "started 2024-05-01T14:03:07.412+02:00\n"
                           "library PC/SC card-server library 2.04\n"
                           "device 0 Virtual PCD 00 00\n"
                           "device 1 \\x20padded\\x20\n"
                           "current 0 auto\n"
                           "atr 3B 80 80 01 01\n"
                           "protocol T=1\n"
                           "# a comment\n"
                           "\n"
                           "0.031 event CardActive 0\n"
                           "0.034 card \"T=1\" 3B 80 80 01 01\n"
                           "1.207 command 0.412ms Card,Apdu, 00 A4 00 0C 02 3F 00 -> 90 00\n"
                           "1.530 command 0.118ms Card,Apdu, 00 B0 00 00 04 -> error 5 \"No "
                           "card\\r\\n\"\n"
                           "1.600 command 0.001ms \"Card,Echo, x\" -> \n"
                           "2.000 event CardLock 1 3\n"
                           "2.100 event DeviceListChange\n";

TEST(Recording, ReadsWhatItWritesLineForLine) {
  recording::Recording read;
  std::string error;
  ASSERT_TRUE(recording::ParseRecording(Sample, "s.dlr", read, error)) << error;
  EXPECT_EQ(read.header.devices.size(), 2u);
  EXPECT_EQ(read.header.devices[1], " padded ");
  EXPECT_EQ(read.header.atr, (Bytes{0x3B, 0x80, 0x80, 0x01, 0x01}));
  ASSERT_EQ(read.entries.size(), 7u);
  const recording::Exchange& failed = read.entries[3].exchange;
  EXPECT_TRUE(failed.failed);
  EXPECT_EQ(failed.errorCode, 5);
  EXPECT_EQ(failed.errorText, "No card\r\n");
  // Entry times are written in seconds and call times in milliseconds, and both are kept in
  // microseconds: 1.207 becomes 1207000 and 0.412ms becomes 412.
  EXPECT_EQ(read.entries[2].atUs, 1207000);
  EXPECT_EQ(read.entries[2].exchange.tookUs, 412);
  EXPECT_EQ(read.entries[4].exchange.command, "Card,Echo, x");
  // Nothing after the arrow is a successful reply of no bytes; a failure is written as error with
  // a code and a text.
  EXPECT_TRUE(read.entries[4].exchange.reply.empty());
  EXPECT_EQ(read.entries[5].event.code, dnCardLock);
  EXPECT_EQ(read.entries[5].event.value, 3);
  // Comments and blank lines make no entry but count as lines: the last of the seven entries
  // stands on the eighteenth.
  EXPECT_EQ(read.entries[6].line, 18);

  // Written again, read again: the same recording.
  const std::string again = recording::Format(read);
  recording::Recording second;
  ASSERT_TRUE(recording::ParseRecording(again, "again", second, error)) << error << again;
  // Both texts come from Format, so the sample itself may be spelled differently, for instance
  // hold a comment.
  EXPECT_EQ(recording::Format(second), again);
}

TEST(Recording, TextsAndRepliesKeepEveryByte) {
  recording::Recording out;
  out.header.library = std::string("Lib \xE9\x01\"\\", 8);
  recording::Entry entry;
  entry.exchange.command = "Card,Apdu,";
  // The counter is an int, since a uint8_t would go from 255 back to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b)
    entry.exchange.reply.push_back(static_cast<uint8_t>(b));
  out.entries.push_back(entry);
  entry.exchange.failed = true;
  // The length is given because the text starts with a zero byte, at which a plain C string would
  // end.
  entry.exchange.errorText = std::string("\0\x7F\xFF end", 7);
  out.entries.push_back(entry);
  recording::Recording read;
  std::string error;
  ASSERT_TRUE(recording::ParseRecording(recording::Format(out), "b", read, error)) << error;
  EXPECT_EQ(read.header.library, out.header.library);
  EXPECT_EQ(read.entries[0].exchange.reply, out.entries[0].exchange.reply);
  EXPECT_EQ(read.entries[1].exchange.errorText, out.entries[1].exchange.errorText);
}

// Each broken line is reported with the file and its line.
TEST(Recording, ErrorsNameFileAndLine) {
  // Two good lines, so a broken line put right after them is reported as 3.
  const std::string head = "dulmo recording 1\ntool t\n";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"dulmo scenario\n", "f:1: not a recording"},
      {"dulmo recording 2\n", "f:1: a recording of format version 2, newer"},
      {head + "colour blue\n", "f:3: unknown line 'colour blue'"},
      {head + "tool again\n", "f:3: a second 'tool' line"},
      {head + "device 1 x\n", "f:3: device 1 where device 0 comes next"},
      {head + "atr 3B 8\n", "f:3: the ATR is hex bytes"},
      {head + "1.0 command 1s Card,Apdu, 00 -> 90 00\n", "f:3: '1s' is no time of the call"},
      {head + "1.0 command 0.1ms Card,Apdu, 00 90 00\n", "f:3: '->' is missing"},
      {head + "1.0 command 0.1ms Card,Apdu, 0G -> 90\n", "f:3: '0G' is no hex bytes"},
      {head + "1.0 command 0.1ms C, -> error 5\n", "f:3: write -> error CODE"},
      {head + "1.0 command 0.1ms C, -> error 5 \"x\\q\"\n", "f:3: unknown escape \\q"},
      {head + "1.0 command 0.1ms \"C, -> 90\n", "f:3: a text is not closed"},
      {head + "1.0 event CardBlink 1\n", "f:3: unknown event 'CardBlink'"},
      {head + "1.0 event CardLock 1\n", "f:3: CardLock takes 2 numbers"},
      {head + "1.0 wobble\n", "f:3: unknown entry 'wobble'"},
      {head + "1.0 event CardWait 0\nprotocol T=0\n",
       "f:4: the header line 'protocol' comes after"},
      {head + "current 3 auto\n", "f:3: current device 3 is not in the device list"},
  };
  for (const auto& c : cases) {
    recording::Recording read;
    std::string error;
    EXPECT_FALSE(recording::ParseRecording(c.text, "f", read, error)) << c.text;
    // The table holds just the beginning of the message, and rfind limited to position 0 tests for
    // that beginning.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n" << error;
    // In the misplaced protocol case a good event comes before the broken line; it must not be
    // left in the result.
    EXPECT_TRUE(read.entries.empty());
  }
}

// The one unescape of recordings and scenarios (and the escapes of scripts
// and captures): a recording's texts are UTF-8 of Latin-1 with \" for a
// quote, a scenario's bytes pass as they are; each format words the fault
// itself.
TEST(Recording, UnescapesRecordingsAndScenariosAlike) {
  using Kind = recording::UnescapeFault::Kind;
  const recording::EscapeRules recordingRules{true, true};
  const recording::EscapeRules scenarioRules{false, false};
  const recording::EscapeRules zeroRules{.quote = true, .latin1 = false, .zero = true};
  const struct {
    std::string text;
    recording::EscapeRules rules;
    Kind fault;
    std::string out; // what was appended, up to the fault
  } cases[] = {
      {"a\\\\b\\r\\n\\t\\x41\\x7e", recordingRules, Kind::None, "a\\b\r\n\tA~"},
      {"a\\\\b\\r\\n\\t\\x41\\x7e", scenarioRules, Kind::None, "a\\b\r\n\tA~"},
      {"say \\\"hi\\\"", recordingRules, Kind::None, "say \"hi\""},
      {"say \\\"hi\\\"", scenarioRules, Kind::UnknownEscape, "say "},
      {"caf\xC3\xA9 \xC2\xA0", recordingRules, Kind::None, "caf\xE9 \xA0"},
      {"caf\xC3\xA9\x01\x7F\xFF", scenarioRules, Kind::None, "caf\xC3\xA9\x01\x7F\xFF"},
      {"tab\tok", recordingRules, Kind::None, "tab\tok"},
      {"a\x01", recordingRules, Kind::ControlByte, "a"},
      {"a\x7F", recordingRules, Kind::ControlByte, "a"},
      {"\xE2\x82\xAC", recordingRules, Kind::BeyondLatin1, ""},
      {"\xC3", recordingRules, Kind::NotUtf8, ""},
      {"\xA9", recordingRules, Kind::NotUtf8, ""},
      {"ab\\", recordingRules, Kind::LoneBackslash, "ab"},
      {"ab\\", scenarioRules, Kind::LoneBackslash, "ab"},
      {"\\x4", scenarioRules, Kind::ShortHex, ""},
      {"\\x4g", recordingRules, Kind::ShortHex, ""},
      {"\\q", recordingRules, Kind::UnknownEscape, ""},
      // \0 only where the format knows it (scripts and captures).
      {"a\\0", recordingRules, Kind::UnknownEscape, "a"},
      {"a\\0", scenarioRules, Kind::UnknownEscape, "a"},
      {"a\\0b\\\"\\x00\\\\", zeroRules, Kind::None, std::string("a\0b\"\0\\", 6)},
      {"\\x0", zeroRules, Kind::ShortHex, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    const recording::UnescapeFault fault = recording::Unescape(c.text, c.rules, out);
    EXPECT_EQ(fault.kind, c.fault) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
  // The recording's own words for the faults.
  const struct {
    std::string text;
    std::string problem;
  } problems[] = {
      {"a\\", "a text ends in a lone backslash"},
      {"\\x4", "\\x needs two hex digits"},
      {"\\q", "unknown escape \\q (known: \\\\ \\\" \\r \\n \\t \\xHH)"},
      {"\\\x01", "unknown escape \\x01 (known: \\\\ \\\" \\r \\n \\t \\xHH)"},
      {"\x1B", "control byte \\x1B in a text (write it as \\x1B)"},
      {"\xE2\x82\xAC", "a character beyond Latin-1 (write the byte as \\xHH)"},
      {"\xFF", "bytes that are not UTF-8"},
  };
  for (const auto& c : problems) {
    std::string latin1;
    std::string problem;
    EXPECT_FALSE(recording::UnescapeText(c.text, latin1, problem)) << c.text;
    EXPECT_EQ(problem, c.problem);
  }
}

// What a reader warns about, line by line, while it reads on.
class Warnings : public recording::Visitor {
public:
  void Begin(const recording::Header&) override { ++begun; }
  bool Take(recording::Entry& entry) override {
    lines.push_back(entry.line);
    return true;
  }
  void Warn(const std::string& warning) override { warnings.push_back(warning); }
  int begun = 0;
  std::vector<int> lines;
  std::vector<std::string> warnings;
};

TEST(Recording, WarnsOfTimesThatGoBackwardsCallsOfDaysAndACutLastLine) {
  const std::string head = "dulmo recording 1\ntool t\n";
  const struct {
    std::string text;
    std::vector<std::string> warnings;
  } cases[] = {
      // An event during a call comes before the command, which ends later.
      {head + "1.000 event CardActive 0\n0.900 command 200.000ms C, -> 90 00\n1.100 event "
              "CardWait 0\n",
       {}},
      // The millisecond of rounding is no step back.
      {head + "1.000 event CardActive 0\n0.500 command 499.400ms C, ->\n", {}},
      {head + "2.000 event CardActive 0\n1.500 event CardWait 0\n",
       {"f:4: the time goes backwards: 1.500 s, after 2.000 s on line 3"}},
      {head + "2.000 event CardActive 0\n1.000 command 0.500ms C, ->\n",
       {"f:4: the time goes backwards: this command ends at 1.001 s (1.000 s and 0.500 ms), after "
        "2.000 s on line 3"}},
      // Compared with the latest time so far, not only the line before.
      {head + "5.000 event CardActive 0\n1.000 event CardWait 0\n2.000 event CardWait 0\n",
       {"f:4: the time goes backwards: 1.000 s, after 5.000 s on line 3",
        "f:5: the time goes backwards: 2.000 s, after 5.000 s on line 3"}},
      {head + "1.000 command 90000000.000ms C, ->\n",
       {"f:3: a call of 90000000.000 ms, longer than a day"}},
      {head + "1.000 event CardActive 0",
       {"f:3: the last line has no line end: the recording "
        "may be cut short"}},
      {head + "1.000 event CardActive 0\n# a comment", {}},
  };
  for (const auto& c : cases) {
    Warnings read;
    std::string error;
    EXPECT_TRUE(recording::ReadRecording(c.text, "f", read, error)) << c.text << error;
    EXPECT_EQ(read.warnings, c.warnings) << c.text;
    EXPECT_EQ(read.begun, 1);
  }
}

TEST(Recording, ALastLineCutMidwaySaysSoWithItsLine) {
  const std::string text = "dulmo recording 1\ntool t\n1.000 event CardActive 0\n"
                           "1.207 command 0.412ms Card,Apdu, 00 A4 00 0C 02 3";
  recording::Recording read;
  std::string error;
  EXPECT_FALSE(recording::ParseRecording(text, "f", read, error));
  EXPECT_EQ(error, "f:4: the recording is cut short in this line (it has no line end): '->' is "
                   "missing between the request and the reply");
  // The same line with its line end is just wrong.
  EXPECT_FALSE(recording::ParseRecording(text + "\n", "f", read, error));
  EXPECT_EQ(error, "f:4: '->' is missing between the request and the reply");
}

// The reader hands on one entry at a time and stops where the visitor says.
TEST(Recording, AVisitorTakesEntriesInOrderAndCanStop) {
  struct Stopper : Warnings {
    bool Take(recording::Entry& entry) override {
      Warnings::Take(entry);
      return lines.size() < 2;
    }
  } stopper;
  std::string error = "old";
  EXPECT_FALSE(recording::ReadRecording(Sample, "s", stopper, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(stopper.lines, (std::vector<int>{12, 13}));
  EXPECT_EQ(stopper.begun, 1);
}

TEST(Recording, IsToldFromAScenarioByItsFirstLine) {
  EXPECT_TRUE(recording::IsRecording("dulmo recording 1\n"));
  // The literal is split after the three bytes of the UTF-8 byte order mark, as the d of dulmo
  // would otherwise be read as one more hex digit of \xBF.
  EXPECT_TRUE(recording::IsRecording("\xEF\xBB\xBF"
                                     "dulmo recording 1\n"));
  EXPECT_FALSE(recording::IsRecording("# dulmo recording 1\n"));
  EXPECT_FALSE(recording::IsRecording("device 0 \"Reader\"\n"));
}

TEST(Recording, WritesTimesInThousandths) {
  struct Case {
    int64_t us;
    const char* seconds;
    const char* milliseconds;
  };
  const Case cases[] = {
      {0, "0.000", "0.000"},
      {-5, "0.000", "0.000"},
      {499, "0.000", "0.499"},
      {500, "0.001", "0.500"},
      {1207000, "1.207", "1207.000"},
      {1999500, "2.000", "1999.500"},
      {86400123456, "86400.123", "86400123.456"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recording::Seconds(c.us), c.seconds) << c.us;
    EXPECT_EQ(recording::Milliseconds(c.us), c.milliseconds) << c.us;
  }
}

} // namespace
