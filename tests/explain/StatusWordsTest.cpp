// The status-word table, range by range, and the error codes of the
// project's card-server libraries.
#include "explain/StatusWords.h"
#include "explain/ServerErrors.h"

#include <gtest/gtest.h>

namespace explain {
namespace {

// Looks words up without a command, so a meaning that depends on the command carries it as a hint
// in parentheses, such as "(after VERIFY: tries left)".
TEST(StatusWords, EveryRangeHasItsMeaning) {
  struct Case {
    uint8_t sw1;
    uint8_t sw2;
    TStatusKind kind;
    const char* meaning;
  };
  using K = TStatusKind;
  // The rows take the edges of a range as well as its middle. A count in SW2 is printed in decimal
  // with the raw byte after it: 61 13 offers 19 bytes, and 00 stands for 256, not for none. In 63
  // CX the low half of SW2 is the counter, so C0 gives 0 and CF gives 15. Only 90 00 is normal
  // among the 90 words here; 90 01 already belongs to the application. An SW2 without a meaning is
  // named as undefined, while the meaning of its SW1 is kept.
  const Case cases[] = {
      {0x90, 0x00, K::Normal, "normal processing"},
      {0x61, 0x13, K::Normal, "normal processing: 19 bytes still available (13)"},
      {0x61, 0x00, K::Normal, "normal processing: 256 bytes still available (00)"},
      {0x62, 0x00, K::Warning, "warning, memory unchanged: no information given"},
      {0x62, 0x02, K::Warning, "warning, memory unchanged: triggering by the card (02)"},
      {0x62, 0x80, K::Warning, "warning, memory unchanged: triggering by the card (80)"},
      {0x62, 0x83, K::Warning,
       "warning, memory unchanged: selected file deactivated (after SELECT, under "
       "GlobalPlatform: card locked)"},
      {0x62, 0x87, K::Warning,
       "warning, memory unchanged: at least one of the referenced records is deactivated"},
      {0x62, 0x99, K::Warning, "warning, memory unchanged (SW2 99 not defined by ISO/IEC 7816-4)"},
      {0x63, 0x00, K::Warning,
       "warning, memory changed: no information given (after VERIFY or EXTERNAL AUTHENTICATE: "
       "authentication failed)"},
      {0x63, 0x81, K::Warning, "warning, memory changed: file filled up by the last write"},
      {0x63, 0xC0, K::Warning, "warning, memory changed: counter at 0 (after VERIFY: tries left)"},
      {0x63, 0xC2, K::Warning, "warning, memory changed: counter at 2 (after VERIFY: tries left)"},
      {0x63, 0xCF, K::Warning, "warning, memory changed: counter at 15 (after VERIFY: tries left)"},
      {0x64, 0x00, K::Error, "execution error, memory unchanged: no information given"},
      {0x64, 0x01, K::Error,
       "execution error, memory unchanged: immediate response required by the card"},
      {0x64, 0x42, K::Error, "execution error, memory unchanged: triggering by the card (42)"},
      {0x64, 0x82, K::Error, "execution error, memory unchanged: logical channel opening denied"},
      {0x65, 0x81, K::Error, "execution error, memory changed: memory failure"},
      {0x66, 0x00, K::Error, "security error: no information given"},
      {0x66, 0x12, K::Error, "security error (SW2 12 not defined by ISO/IEC 7816-4)"},
      {0x66, 0x87, K::Error, "security error: expected secure messaging data objects missing"},
      {0x66, 0x88, K::Error, "security error: incorrect secure messaging data objects"},
      {0x67, 0x00, K::Error, "wrong length"},
      {0x67, 0x05, K::Error, "wrong length (SW2 05 not defined by ISO/IEC 7816-4)"},
      {0x68, 0x82, K::Error, "function in CLA not supported: secure messaging not supported"},
      {0x68, 0x84, K::Error, "function in CLA not supported: command chaining not supported"},
      {0x69, 0x82, K::Error, "command not allowed: security status not satisfied"},
      {0x69, 0x83, K::Error, "command not allowed: authentication method blocked"},
      {0x69, 0x85, K::Error, "command not allowed: conditions of use not satisfied"},
      {0x6A, 0x82, K::Error, "wrong parameters P1-P2: file or application not found"},
      {0x6A, 0x86, K::Error, "wrong parameters P1-P2: incorrect parameters P1-P2"},
      {0x6A, 0x88, K::Error, "wrong parameters P1-P2: referenced data or reference data not found"},
      {0x6A, 0x8A, K::Error, "wrong parameters P1-P2: DF name already exists"},
      {0x6B, 0x00, K::Error, "wrong parameters P1-P2"},
      {0x6C, 0x10, K::Error, "wrong Le: 16 bytes (10) expected"},
      {0x6C, 0x00, K::Error, "wrong Le: 256 bytes (00) expected"},
      {0x6D, 0x00, K::Error, "instruction code not supported or invalid"},
      {0x6E, 0x00, K::Error, "class not supported"},
      {0x6F, 0x00, K::Error, "no precise diagnosis"},
      {0x6F, 0xFF, K::Error, "no precise diagnosis (SW2 FF not defined by ISO/IEC 7816-4)"},
      {0x9F, 0x22, K::Proprietary, "GSM: 34 bytes of response data available (22)"},
      {0x91, 0x10, K::Proprietary, "GSM: proactive command pending, 16 bytes (10)"},
      {0x92, 0x03, K::Proprietary, "GSM: done after 3 internal retries"},
      {0x98, 0x04, K::Proprietary, "GSM: access condition not fulfilled or authentication failed"},
      {0x98, 0x40, K::Proprietary, "GSM: CHV blocked, no attempt left"},
      {0x90, 0x01, K::Proprietary, "the application's own status, not defined by ISO/IEC 7816-4"},
      {0x94, 0x84, K::Proprietary,
       "the application's own status, not defined by ISO/IEC 7816-4 (after a GlobalPlatform "
       "command: algorithm not supported)"},
      {0x60, 0x00, K::Invalid, "not a status word: 60 is the NULL procedure byte of T=0"},
      {0x12, 0x34, K::Invalid, "not a status word: SW1 is neither 6X nor 9X"},
      {0x00, 0x00, K::Invalid, "not a status word: SW1 is neither 6X nor 9X"},
      {0x70, 0x00, K::Invalid, "not a status word: SW1 is neither 6X nor 9X"},
      {0xFF, 0xFF, K::Invalid, "not a status word: SW1 is neither 6X nor 9X"},
  };
  for (const Case& c : cases) {
    // Meaning and kind are checked separately, so a right text with a wrong kind still fails.
    const TStatusWord word = ExplainStatusWord(c.sw1, c.sw2);
    // The casts to int matter: a uint8_t would be streamed as a character, not as a number.
    EXPECT_EQ(word.meaning, c.meaning) << std::hex << int(c.sw1) << " " << int(c.sw2);
    EXPECT_EQ(word.kind, c.kind) << std::hex << int(c.sw1) << " " << int(c.sw2);
  }
}

// Where the command is known, what a word means for it; where it has no
// meaning of its own there, the word's meaning without the other commands'
// hints.
TEST(StatusWords, AWordThatMeansMoreForItsCommandSaysItForThatCommand) {
  struct Case {
    TCommandHeader command;
    uint8_t sw1;
    uint8_t sw2;
    TStatusKind kind;
    const char* meaning;
  };
  using K = TStatusKind;
  // A header is CLA, INS, P1, P2. INS picks the command and CLA decides whether it may be a
  // GlobalPlatform one; the four headers named here are those that several rows share.
  const TCommandHeader verify{0x00, 0x20, 0x00, 0x81};
  const TCommandHeader readBinary{0x00, 0xB0, 0x00, 0x00};
  const TCommandHeader select{0x00, 0xA4, 0x04, 0x00};
  const TCommandHeader putKey{0x80, 0xD8, 0x01, 0x81};
  // Rows for the same word under different commands show what the header changes. 63 C2 after
  // VERIFY becomes "2 tries left", but after READ BINARY it stays a plain counter at 2, without
  // the VERIFY hint. C1 checks the singular "1 try". Classes 80 and 84 both count as
  // GlobalPlatform for INS D8, whereas A0 and 00 with the same INS fall back to the application's
  // own status. A word that means the same for any command, such as 90 00 or the invalid 12 34,
  // must come through unchanged.
  const Case cases[] = {
      {verify, 0x63, 0x00, K::Warning, "warning, memory changed: authentication failed (VERIFY)"},
      {verify, 0x63, 0xC2, K::Warning,
       "warning, memory changed: authentication failed, 2 tries left (VERIFY)"},
      {verify, 0x63, 0xC1, K::Warning,
       "warning, memory changed: authentication failed, 1 try left (VERIFY)"},
      {verify, 0x63, 0xC0, K::Warning,
       "warning, memory changed: authentication failed, 0 tries left (VERIFY)"},
      {verify, 0x69, 0x83, K::Error, "command not allowed: authentication method blocked"},
      {verify, 0x90, 0x00, K::Normal, "normal processing"},
      {{0x84, 0x82, 0x00, 0x00},
       0x63,
       0x00,
       K::Warning,
       "warning, memory changed: authentication failed (EXTERNAL AUTHENTICATE)"},
      {readBinary, 0x63, 0xC2, K::Warning, "warning, memory changed: counter at 2"},
      {readBinary, 0x63, 0x00, K::Warning, "warning, memory changed: no information given"},
      {select, 0x62, 0x83, K::Warning,
       "warning, memory unchanged: selected file deactivated, or under GlobalPlatform the card "
       "is locked (SELECT)"},
      {select, 0x6A, 0x82, K::Error, "wrong parameters P1-P2: file or application not found"},
      {putKey, 0x94, 0x84, K::Proprietary, "algorithm not supported (GlobalPlatform PUT KEY)"},
      {putKey, 0x94, 0x85, K::Proprietary, "invalid key check value (GlobalPlatform PUT KEY)"},
      {{0x84, 0xD8, 0x01, 0x81},
       0x94,
       0x85,
       K::Proprietary,
       "invalid key check value (GlobalPlatform PUT KEY)"},
      {{0x80, 0xF2, 0x40, 0x00},
       0x63,
       0x10,
       K::Warning,
       "warning, memory changed: more data available (GlobalPlatform GET STATUS)"},
      // GSM's class, and an interindustry class: no GlobalPlatform command.
      {{0xA0, 0xD8, 0x01, 0x81},
       0x94,
       0x84,
       K::Proprietary,
       "the application's own status, not defined by ISO/IEC 7816-4"},
      {{0x00, 0xD8, 0x01, 0x81},
       0x94,
       0x85,
       K::Proprietary,
       "the application's own status, not defined by ISO/IEC 7816-4"},
      {{0xA0, 0xA4, 0x00, 0x00}, 0x94, 0x04, K::Proprietary, "GSM: file ID or pattern not found"},
      {putKey, 0x12, 0x34, K::Invalid, "not a status word: SW1 is neither 6X nor 9X"},
  };
  for (const Case& c : cases) {
    const TStatusWord word = ExplainStatusWord(c.sw1, c.sw2, c.command);
    // The instruction byte is printed too, because the same status word occurs under several
    // commands.
    EXPECT_EQ(word.meaning, c.meaning)
        << std::hex << int(c.command.ins) << ": " << int(c.sw1) << " " << int(c.sw2);
    EXPECT_EQ(word.kind, c.kind) << std::hex << int(c.command.ins) << ": " << int(c.sw1) << " "
                                 << int(c.sw2);
  }
  // A whole VERIFY command, with a length byte and data behind the header. CommandHeader needs
  // just the first four bytes, and its result goes straight into StatusWordLine.
  const uint8_t apdu[] = {0x00, 0x20, 0x00, 0x81, 0x04, 0x31, 0x32, 0x33, 0x34};
  EXPECT_EQ(StatusWordLine(0x63, 0xC2, CommandHeader(apdu, sizeof apdu)),
            "SW 63 C2: warning, memory changed: authentication failed, 2 tries left (VERIFY)");
  // Three bytes lack P2, so there is no header at all rather than one with a made-up P2.
  EXPECT_FALSE(CommandHeader(apdu, 3));
  // A null address with length 0 likewise gives no header.
  EXPECT_FALSE(CommandHeader(nullptr, 0));
}

TEST(StatusWords, EveryPairOfBytesGetsAPrintableMeaning) {
  // The empty optional takes the path without a command. The others reach the wordings that depend
  // on one: VERIFY, SELECT, EXTERNAL AUTHENTICATE, GET STATUS and a GSM class.
  const std::optional<TCommandHeader> commands[] = {std::nullopt,
                                                    TCommandHeader{0x00, 0x20, 0x00, 0x81},
                                                    TCommandHeader{0x00, 0xA4, 0x04, 0x00},
                                                    TCommandHeader{0x84, 0x82, 0x00, 0x00},
                                                    TCommandHeader{0x80, 0xF2, 0x40, 0x00},
                                                    TCommandHeader{0xA0, 0xA4, 0x00, 0x00}};
  // Six commands times 65536 words make 393216 lines. The counters below are int because a uint8_t
  // would wrap from 255 to 0 and never reach 256.
  for (const std::optional<TCommandHeader>& command : commands)
    for (int sw1 = 0; sw1 < 256; ++sw1)
      for (int sw2 = 0; sw2 < 256; ++sw2) {
        const std::string line =
            StatusWordLine(static_cast<uint8_t>(sw1), static_cast<uint8_t>(sw2), command);
        // The prefix "SW 6A 82: " is exactly 10 characters long, so a longer line proves that some
        // meaning follows it. ASSERT stops at the first bad line instead of reporting thousands.
        ASSERT_GT(line.size(), 10u);
        // Printable means 0x20 to 0x7E. A byte from 0x80 up fails whether char is signed or not:
        // as a negative number it misses the lower bound, otherwise the upper one.
        for (const char c : line)
          ASSERT_TRUE(c >= 0x20 && c < 0x7F) << line;
      }
  // The command may be left out altogether, and both bytes are printed as two upper-case hex
  // digits.
  EXPECT_EQ(StatusWordLine(0x6A, 0x82),
            "SW 6A 82: wrong parameters P1-P2: file or application not found");
  EXPECT_EQ(StatusKindName(TStatusKind::Warning), "warning");
}

// Known codes run from 1 to 11. An unknown code gives an empty text, which a caller can test for,
// rather than a placeholder sentence.
TEST(ServerErrors, TheLibrariesCodesHaveAMeaningOthersNone) {
  EXPECT_EQ(ServerErrorMeaning(4), "no such device or reader");
  EXPECT_EQ(ServerErrorMeaning(9), "the reply does not fit into the reply buffer");
  // Checks that the run has no gap, without fixing the wording of each code.
  for (int32_t code = 1; code <= 11; ++code)
    EXPECT_FALSE(ServerErrorMeaning(code).empty()) << code;
  // 0 and 12 lie just outside the known codes on either side. The negative and extreme values must
  // give an empty text as well, so a lookup that used the code as an index would need both bounds
  // checked first.
  for (const int32_t code : {0, -1, 12, 1000, INT32_MAX, INT32_MIN})
    EXPECT_TRUE(ServerErrorMeaning(code).empty()) << code;
}

} // namespace
} // namespace explain
