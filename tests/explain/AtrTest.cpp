// The ATR decoder on the ATRs of several kinds of cards, written out from
// the standards that lay them out (ISO/IEC 7816-3 and -4, EMV, PC/SC part
// 3), and on ATRs that do not add up.
#include "explain/Atr.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace explain {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns hex text into bytes, runs them through the ATR decoder and compares the decoded fields and
// the text lines made from them. Well-formed ATRs are checked against tables of expected lines,
// damaged ones against the problem they must name. Further tests vary the reader's clock, the bit
// convention and the check byte, take the historical bytes on their own, and sweep many inputs and
// lengths to see that some text always comes out.
Bytes Hex(const std::string& text) {
  Bytes bytes;
  // The bound needs two characters per byte, so empty text gives no bytes and a single digit left
  // at the end is dropped.
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// Compares whole lines, so the tables must spell out a line in full, including its bracketed
// remarks.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// A card of each kind: what the decoder finds, and lines its text holds.
TEST(Atr, DecodesCardsOfSeveralKinds) {
  struct Case {
    const char* kind;
    const char* atr;
    // One entry per TD byte, in order and with repeats: TD1 81 and TD2 31 give {1, 1}, although
    // the text names T=1 once. Without a TD1 the list stays empty, while the text still says T=0.
    std::vector<int> protocols;
    bool tck;
    std::vector<std::string> lines; // among the decoded lines
  };
  // The upper half of T0 tells which interface bytes follow and the lower half counts the
  // historical bytes: 6E is 0110 and 14, so TB1 and TC1, then 14 bytes. Bit rates are clock times
  // Di over Fi, cut to a whole number: 4,000,000 × 4 / 372 = 43010.7 gives 43010.
  const Case cases[] = {
      {"T=0 card with two historical bytes, nothing else",
       "3B 02 14 50",
       {},
       false,
       {"TS: 3B (direct convention)", "T0: 02 (2 historical bytes)",
        "Protocols: T=0 (no TD1: T=0 only)",
        "Bit rate: 10752 bit/s at 4 MHz (clock assumed), Fi/Di 372/1 (no TA1: the defaults)",
        "Historical bytes: 14 50 \".P\"", "Category: 14 (proprietary)"}},
      {"EMV payment card, T=0, the basic ATR with compact-TLV historical bytes",
       "3B 6E 00 00 80 31 80 66 B0 84 0C 01 6E 01 83 00 90 00",
       {},
       false,
       {"T0: 6E (TB1 TC1, 14 historical bytes)", "TB1: 00 (no programming voltage)",
        "TC1: 00 (extra guard time 0 etu)", "Category: 80 (compact-TLV data objects)",
        "Card service data: 80 (selection by full DF name, EF.DIR and EF.ATR by READ "
        "RECORD(S), card with MF)",
        "Pre-issuing data: B0 84 0C 01 6E 01",
        "Status indicator: 00 90 00 (LCS 00: no life cycle information; SW 90 00: normal "
        "processing)"}},
      {"Java Card speaking T=1 only, with a faster TA1",
       "3B F8 13 00 00 81 31 FE 45 4A 43 4F 50 76 32 34 31 B7",
       {1, 1},
       true,
       {"T0: F8 (TA1 TB1 TC1 TD1, 8 historical bytes)", "TA1: 13 (Fi=372, Di=4, f max 5 MHz)",
        "TD1: 81 (T=1; then TD2)", "TD2: 31 (T=1; then TA3 TB3)", "TA3: FE (T=1 IFSC 254 bytes)",
        "TB3: 45 (T=1 BWI 4, CWI 5)", "Protocols: T=1",
        "Bit rate: 43010 bit/s at 4 MHz (clock assumed), Fi/Di 372/4",
        "Historical bytes: 4A 43 4F 50 76 32 34 31 \"JCOPv241\"", "TCK: B7 (valid)"}},
      {"SIM card: T=0 with the global bytes of T=15, class and clock stop",
       "3B 9B 96 80 1F C7 80 31 E0 73 FE 21 00 83 00 90 00 BB",
       {0, 15},
       true,
       {"TA1: 96 (Fi=512, Di=32, f max 5 MHz)", "TD1: 80 (T=0; then TD2)",
        "TD2: 1F (T=15: global interface bytes; then TA3)",
        "TA3: C7 (clock stop in either state; classes A (5 V), B (3 V), C (1.8 V))",
        "Protocols: T=0, T=15 (global interface bytes)",
        "Bit rate: 250000 bit/s at 4 MHz (clock assumed), Fi/Di 512/32",
        "Card service data: E0 (selection by full DF name, selection by partial DF name, data "
        "objects in EF.DIR, EF.DIR and EF.ATR by READ RECORD(S), card with MF)",
        "Card capabilities: FE 21 00 (selection by full DF name, by partial DF name, by path, by "
        "file identifier, implicit DF, short EF identifier, record number; proprietary write, "
        "data unit 2 quartets; no logical channels)",
        "TCK: BB (valid)"}},
      {"storage card behind a contactless PC/SC reader",
       "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A",
       {0, 1},
       true,
       {"TD1: 80 (T=0; then TD2)", "TD2: 01 (T=1)", "Protocols: T=0, T=1",
        "Application identifier: A0 00 00 03 06 03 00 01 00 00 00 00 (PC/SC: a storage card "
        "behind a contactless reader, standard 03, card name 00 01)",
        "TCK: 6A (valid)"}},
      {"ISO/IEC 14443-4 card behind a contactless PC/SC reader",
       "3B 89 80 01 80 73 C0 01 C3 83 00 90 00 EA",
       {0, 1},
       true,
       {"Card capabilities: C0 01 C3 (selection by full DF name, by partial DF name; one-time "
        "write, data unit 2 quartets; command chaining, extended Lc and Le, no logical "
        "channels)",
        "TCK: EA (valid)"}},
      {"card of the inverse convention",
       "3F 65 25 00 2C 09 69 90 00",
       {},
       false,
       {"TS: 3F (inverse convention)", "TB1: 25 (programming voltage: deprecated, ignored)",
        "TC1: 00 (extra guard time 0 etu)", "Category: 2C (proprietary)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const TAtr atr = DecodeAtr(Hex(c.atr));
    EXPECT_TRUE(atr.problem.empty()) << atr.problem;
    EXPECT_EQ(atr.protocols, c.protocols);
    EXPECT_EQ(atr.tck.has_value(), c.tck);
    // Holds for the rows without a TCK as well: a check byte that is rightly absent counts as
    // valid.
    EXPECT_TRUE(atr.tckValid);
    const std::vector<std::string> lines = AtrLines(atr);
    for (const std::string& line : c.lines)
      EXPECT_TRUE(Has(lines, line)) << "missing: " << line << "\nin:\n" << Joined(lines);
    EXPECT_FALSE(Has(lines, "Problem: ")) << Joined(lines);
  }
}

TEST(Atr, TheBitRateFollowsTheReadersClock) {
  const TAtr atr = DecodeAtr(Hex("3B F8 13 00 00 81 31 FE 45 4A 43 4F 50 76 32 34 31 B7"));
  // 3,580,000 × 4 / 372 = 38494.6, cut to 38494. With the clock given as known, the remark "(clock
  // assumed)" drops out of the line.
  EXPECT_TRUE(Has(AtrLines(atr, {3580, false}), "Bit rate: 38494 bit/s at 3.58 MHz, Fi/Di 372/4"));
}

TEST(Atr, AnInverseConventionCardReadInTheDirectConventionIsDecodedAsItsValues) {
  const Bytes values = Hex("3F 65 25 00 2C 09 69 90 00");
  // As the direct convention reads it: each byte's bits reversed and inverted.
  const Bytes read = Hex("03 59 5B FF CB 6F 69 F6 FF");
  // For the first byte, 03 is 0000 0011; reversed it is 1100 0000, and inverted 0011 1111, which
  // is 3F. The decoder must convert the other bytes in the same way before it takes them apart.
  const TAtr atr = DecodeAtr(read);
  EXPECT_TRUE(atr.readInverted);
  EXPECT_TRUE(atr.inverse);
  EXPECT_TRUE(atr.problem.empty()) << atr.problem;
  EXPECT_EQ(atr.ts, 0x3F);
  EXPECT_EQ(atr.historical, Hex("2C 09 69 90 00"));
  const std::vector<std::string> lines = AtrLines(atr);
  EXPECT_EQ(lines[0], "TS: 3F (inverse convention, read as 03 in the direct convention: the "
                      "bytes are decoded)");
  std::vector<std::string> direct = AtrLines(DecodeAtr(values));
  // Only the TS line may tell the two readings apart, so the comparison starts at the second line
  // of each.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            std::vector<std::string>(direct.begin() + 1, direct.end()));
}

TEST(Atr, AWrongCheckByteIsReportedWithTheRightOne) {
  // The bytes from T0 up to the last historical byte XOR to B7; the B6 at the end differs from it
  // in one bit. The decoder must still produce its lines and add the expected value to them.
  const TAtr atr = DecodeAtr(Hex("3B F8 13 00 00 81 31 FE 45 4A 43 4F 50 76 32 34 31 B6"));
  EXPECT_FALSE(atr.tckValid);
  EXPECT_EQ(atr.problem, "TCK does not match");
  const std::vector<std::string> lines = AtrLines(atr);
  EXPECT_TRUE(Has(lines, "TCK: B6 (wrong: B7 is right)")) << Joined(lines);
  EXPECT_TRUE(Has(lines, "Problem: TCK does not match")) << Joined(lines);
}

TEST(Atr, InterfaceHistoricalAndCheckBytesAreTakenApart) {
  // TD1 (T=0) leads to TD2 (T=1); since T=1 is offered, TCK follows the ten
  // historical bytes.
  Bytes withTck = {0x3B, 0x8A, 0x80, 0x01, 0x80, 0x31, 0x80,
                   0x65, 0xB0, 0x85, 0x03, 0x00, 0xEF, 0x12};
  uint8_t tck = 0;
  for (std::size_t i = 1; i < withTck.size(); ++i)
    tck ^= withTck[i];
  withTck.push_back(tck);
  const TAtr t1 = DecodeAtr(withTck);
  // Its last historical byte opens a data object that does not fit: a
  // problem, and still each part is where it belongs.
  EXPECT_EQ(t1.problem,
            "the historical data object 12 (2 bytes) runs past the end of the historical bytes");
  ASSERT_EQ(t1.interfaceBytes.size(), 2u);
  EXPECT_EQ(t1.interfaceBytes[0].name, "TD1");
  EXPECT_EQ(t1.interfaceBytes[1].name, "TD2");
  EXPECT_EQ(t1.protocols, (std::vector<int>{0, 1}));
  EXPECT_EQ(t1.historical.size(), 10u);
  EXPECT_EQ(t1.historical.front(), 0x80);
  ASSERT_TRUE(t1.tck);
  EXPECT_TRUE(t1.tckValid);
}

// Cut short anywhere, with bytes too many, or with a TS that is no
// convention: the problem is named and the lines still come.
TEST(Atr, AnAtrThatDoesNotAddUpSaysWhere) {
  struct Case {
    const char* atr;
    const char* problem;
  };
  const Case cases[] = {
      {"3B", "ATR shorter than TS and T0"},
      {"3B 90 11", "ATR ends inside its interface bytes"},
      {"3B 03 01", "ATR ends inside its historical bytes"},
      {"3B 80 01", "ATR lacks its check byte TCK"},
      {"3B 00 00", "1 extra byte after the ATR: 00 would be a valid TCK, but an ATR that offers "
                   "T=0 alone has no check byte"},
      {"3B 00 01", "1 extra byte after the ATR"},
      {"3B 02 14 50 46 00", "2 extra bytes after the ATR"},
      {"3B F8 13 00 00 81 31 FE 45 4A 43 4F", "ATR ends inside its historical bytes"},
      {"3B F8 13 00 00 81", "ATR ends inside its interface bytes"},
      {"3B F8 13 00 00 81 31 FE 45 4A 43 4F 50 76 32 34 31", "ATR lacks its check byte TCK"},
      {"12 00", "TS 12 is no convention (3B direct, 3F inverse)"},
      {"12 01", "TS 12 is no convention (3B direct, 3F inverse); ATR ends inside its historical "
                "bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.atr);
    const TAtr atr = DecodeAtr(Hex(c.atr));
    EXPECT_EQ(atr.problem, c.problem);
    const std::vector<std::string> lines = AtrLines(atr);
    EXPECT_EQ(lines.back(), std::string("Problem: ") + c.problem);
  }
  EXPECT_EQ(AtrLines(DecodeAtr(Bytes{})),
            std::vector<std::string>{"Problem: ATR shorter than TS and T0"});
}

TEST(Atr, HistoricalBytesThatDoNotAddUpSayWhere) {
  struct Case {
    Bytes historical;
    std::vector<std::string> lines;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {{0x80, 0x35, 0x01},
       {"Category: 80 (compact-TLV data objects)"},
       {"the historical data object 35 (5 bytes) runs past the end of the historical bytes"}},
      {{0x00, 0x90},
       {"Category: 00 (compact-TLV data objects, then a status indicator)"},
       {"category 00 without its status indicator of 3 bytes at the end"}},
      {{0x00, 0x31, 0xC0, 0x05, 0x6A, 0x82},
       {"Category: 00 (compact-TLV data objects, then a status indicator)",
        "Card service data: C0 (selection by full DF name, selection by partial DF name, "
        "EF.DIR and EF.ATR by READ RECORD(S), card with MF)",
        "Status indicator: 05 6A 82 (LCS 05: life cycle: operational, activated; SW 6A 82: wrong "
        "parameters P1-P2: file or application not found)"},
       {}},
      {{0x00, 0x32, 0xC0, 0x05, 0x6A, 0x82},
       {"Category: 00 (compact-TLV data objects, then a status indicator)",
        "Status indicator: 05 6A 82 (LCS 05: life cycle: operational, activated; SW 6A 82: wrong "
        "parameters P1-P2: file or application not found)"},
       {"the historical data object 32 (2 bytes) runs past the status indicator at the end"}},
      // A status word that is none is said as such, in the status indicator
      // too.
      {{0x80, 0x82, 0x12, 0x34},
       {"Category: 80 (compact-TLV data objects)",
        "Status indicator: 12 34 (SW 12 34: not a status word: SW1 is neither 6X nor 9X)"},
       {}},
      {{0x10, 0x42}, {"Category: 10 (DIR data reference)", "DIR data reference: 42"}, {}},
      {{0x85}, {"Category: 85 (reserved)"}, {}},
  };
  for (const Case& c : cases) {
    const THistorical decoded = DecodeHistorical(c.historical);
    EXPECT_EQ(decoded.lines, c.lines);
    EXPECT_EQ(decoded.problems, c.problems);
  }
}

// Each problem counts, wherever in the ATR it is: in the interface bytes'
// values, in the historical bytes, after the end; all of them in the order
// of the bytes, and the lines still say what each byte holds.
TEST(Atr, EveryProblemCountsAndEachIsSaid) {
  struct Case {
    const char* atr;
    std::vector<std::string> problems;
    std::vector<std::string> lines; // among the decoded lines
  };
  const Case cases[] = {
      {"3B 03 80 35 01", // the historical bytes end inside a data object
       {"the historical data object 35 (5 bytes) runs past the end of the historical bytes"},
       {"Historical bytes: 80 35 01 \".5.\""}},
      {"3B 02 00 90",
       {"category 00 without its status indicator of 3 bytes at the end"},
       {"Category: 00 (compact-TLV data objects, then a status indicator)"}},
      // TC2 is T=0's work waiting integer whatever TD1 says.
      {"3B D2 18 02 C1 0A 31 FE 58 C8 0D 51",
       {},
       {"TD1: C1 (T=1; then TC2 TD2)", "TC2: 0A (T=0 work waiting integer WI 10)",
        "TA3: FE (T=1 IFSC 254 bytes)"}},
      {"3B 80 40 00",
       {"TC2 00: the work waiting integer WI 0 is reserved"},
       {"TC2: 00 (T=0 work waiting integer WI 0: reserved)"}},
      // Reserved halves of TA1 are said as the half they are.
      {"3B 10 F7", {"TA1 F7: Fi reserved (F)"}, {"TA1: F7 (Fi reserved (F), Di=64)"}},
      {"3B 10 30", {"TA1 30: Di reserved (0)"}, {"TA1: 30 (Fi=744, Di reserved (0), f max 8 MHz)"}},
      {"3B 10 7F",
       {"TA1 7F: Fi reserved (7), Di reserved (F)"},
       {"TA1: 7F (Fi reserved (7), Di reserved (F))"}},
      {"3B 80 81 11 FF EF",
       {"TA3 FF: IFSC 255 is invalid (1 to 254)"},
       {"TA3: FF (T=1 IFSC 255: invalid)", "Historical bytes: none", "TCK: EF (valid)"}},
      {"3B 02 14 50 46",
       {"1 extra byte after the ATR: 46 would be a valid TCK, but an ATR that offers T=0 alone "
        "has no check byte"},
       {"Historical bytes: 14 50 \".P\""}},
      // One problem of each kind at once, all in one line.
      {"12 13 7F 80 35 01 00",
       {"TS 12 is no convention (3B direct, 3F inverse)",
        "TA1 7F: Fi reserved (7), Di reserved (F)",
        "the historical data object 35 (5 bytes) runs past the end of the historical bytes",
        "1 extra byte after the ATR"},
       {"Problem: TS 12 is no convention (3B direct, 3F inverse); TA1 7F: Fi reserved (7), Di "
        "reserved (F); the historical data object 35 (5 bytes) runs past the end of the "
        "historical bytes; 1 extra byte after the ATR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.atr);
    const TAtr atr = DecodeAtr(Hex(c.atr));
    EXPECT_EQ(atr.problems, c.problems);
    const std::vector<std::string> lines = AtrLines(atr);
    for (const std::string& line : c.lines)
      EXPECT_TRUE(Has(lines, line)) << "missing: " << line << "\nin:\n" << Joined(lines);
    EXPECT_EQ(lines.back().rfind("Problem: ", 0) == 0, !c.problems.empty()) << Joined(lines);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("Problem", 0) == 0; }),
              c.problems.empty() ? 0 : 1)
        << Joined(lines);
  }
}

// The historical bytes' line says "none" where T0 says there are none, and
// is left out where the ATR ends before them.
TEST(Atr, TheHistoricalBytesLineIsNeverEmpty) {
  EXPECT_TRUE(Has(AtrLines(DecodeAtr(Hex("3B 00"))), "Historical bytes: none"));
  for (const char* atr : {"3B 90 11", "3B"}) {
    const std::vector<std::string> lines = AtrLines(DecodeAtr(Hex(atr)));
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.rfind("Historical", 0) == 0; }),
        0)
        << Joined(lines);
  }
}

// Every ATR of up to three bytes, and long ones of every length: the
// decoder reads nothing beyond what it is given.
TEST(Atr, AnyBytesDecodeWithoutFault) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      // The first two bytes take all 65536 combinations while the third stays FF; the inner loop
      // then passes lengths 0 to 3 of the same array.
      const Bytes atr = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), 0xFF};
      for (std::size_t n = 0; n <= atr.size(); ++n)
        EXPECT_FALSE(AtrLines(DecodeAtr(atr.data(), n)).empty());
    }
  // A T0 of FF announces all four interface bytes and 15 historical ones, and each TD of FF
  // announces four more. The chain therefore never ends by itself, and only the given length can
  // stop it.
  Bytes full(40, 0xFF);
  full[0] = 0x3B;
  for (std::size_t n = 0; n <= full.size(); ++n)
    EXPECT_FALSE(AtrLines(DecodeAtr(full.data(), n)).empty());
}

} // namespace
} // namespace explain
