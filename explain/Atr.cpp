/*
 * Decodes the answer to reset of a smart card and puts it into lines of text. DecodeAtr undoes an
 * inverted reading, then moves one position through the interface bytes, the historical bytes and
 * TCK; it collects problems instead of failing and stops where the bytes run out. AtrLines works
 * from the resulting TAtr, with a clock for the bit rate, and so still shows the part of a broken
 * ATR that was read. Both look up TA1 in the same tables, where 0 marks a reserved value.
 */
#include "explain/Atr.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace explain {

namespace {

// An ATR has at most 33 bytes: TS, T0, 15 historical bytes and the rest
// for the interface bytes and TCK.
constexpr std::size_t MaxAtrLength = 33;

// A byte of an inverse-convention card as the direct convention reads it:
// the bits reversed and inverted.
uint8_t FromInverted(uint8_t raw) {
  // For 03, bits 2 to 7 are clear and set 20, 10, 08, 04, 02 and 01 in turn: 3F, the TS of the
  // inverse convention.
  uint8_t value = 0;
  for (int bit = 0; bit < 8; ++bit)
    if ((raw & (1 << bit)) == 0)
      value |= static_cast<uint8_t>(0x80 >> bit);
  return value;
}

std::string Hex(uint8_t byte) {
  return HexBytes(&byte, 1);
}

// Fi and f max (in kHz) by the high half of TA1, Di by its low half;
// 0 where the standard reserves the value.
constexpr std::array<int, 16> FiTable = {372, 372, 558, 744,  1116, 1488, 1860, 0,
                                         0,   512, 768, 1024, 1536, 2048, 0,    0};
// Looked up by the same half byte as Fi and not by Fi itself: 372 stands twice in FiTable, once
// with 4 MHz and once with 5 MHz.
constexpr std::array<int, 16> FMaxKHz = {4000, 5000, 6000, 8000,  12000, 16000, 20000, 0,
                                         0,    5000, 7500, 10000, 15000, 20000, 0,     0};
constexpr std::array<int, 16> DiTable = {0, 1, 2, 4, 8, 16, 32, 64, 12, 20, 0, 0, 0, 0, 0, 0};

std::string MHz(uint32_t kHz) {
  char text[32];
  // The g format drops trailing zeros: 4000 gives "4 MHz", 7500 gives "7.5 MHz".
  std::snprintf(text, sizeof text, "%g MHz", static_cast<double>(kHz) / 1000);
  return text;
}

std::string Protocols(const TAtr& atr) {
  if (atr.protocols.empty())
    return "T=0 (no TD1: T=0 only)";
  // Several TD bytes can name the same protocol, as when TD1 and TD2 both say T=1; each is listed
  // once, in the order first offered.
  std::vector<int> offered;
  for (const int t : atr.protocols)
    if (std::find(offered.begin(), offered.end(), t) == offered.end())
      offered.push_back(t);
  std::string text;
  for (const int t : offered)
    text += (text.empty() ? "T=" : ", T=") + std::to_string(t) +
            (t == 15 ? " (global interface bytes)" : "");
  return text;
}

std::string FollowingBytes(uint8_t y, int i) {
  std::string text;
  static constexpr char Letters[] = {'A', 'B', 'C', 'D'};
  // The lowest bit stands for TA, the highest for TD: a y of D (1101) with i 1 gives "TA1 TC1
  // TD1".
  for (int bit = 0; bit < 4; ++bit)
    if (y & (1 << bit))
      text += std::string(text.empty() ? "" : " ") + "T" + Letters[bit] + std::to_string(i);
  return text;
}

// One hex digit: a half of a byte.
std::string Nibble(unsigned half) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  return std::string(1, Digits[half & 0x0F]);
}

std::string TA1Text(uint8_t value) {
  // TA1 95 takes entry 9 of the Fi tables and entry 5 of Di: "Fi=512, Di=16, f max 5 MHz".
  const int fi = FiTable[value >> 4];
  const int di = DiTable[value & 0x0F];
  std::string text = fi ? "Fi=" + std::to_string(fi) : "Fi reserved (" + Nibble(value >> 4) + ")";
  // Nibble masks its argument, so the whole byte gives its low digit.
  text += di ? ", Di=" + std::to_string(di) : ", Di reserved (" + Nibble(value) + ")";
  if (fi)
    text += ", f max " + MHz(static_cast<uint32_t>(FMaxKHz[value >> 4]));
  return text;
}

std::string ClassText(uint8_t y) {
  static constexpr const char* Classes[] = {"A (5 V)", "B (3 V)", "C (1.8 V)"};
  std::string text;
  // Bits above the third are passed over: a y of 3 gives "classes A (5 V), B (3 V)".
  for (int bit = 0; bit < 3; ++bit)
    if (y & (1 << bit))
      text += std::string(text.empty() ? "" : ", ") + Classes[bit];
  return text.empty() ? "no class indicated" : "classes " + text;
}

std::string T15Text(const TInterfaceByte& b) {
  if (b.letter == 'A') {
    static constexpr const char* ClockStop[] = {"clock stop not supported", "clock stop in state L",
                                                "clock stop in state H",
                                                "clock stop in either state"};
    // The two high bits choose among the four clock stop texts, which keeps the index in range. C7
    // gives "clock stop in either state" and classes A, B and C.
    return std::string(ClockStop[b.value >> 6]) + "; " + ClassText(b.value & 0x3F);
  }
  if (b.letter == 'B')
    return b.value == 0 ? "contact C6 not used (SPU)"
                        : "contact C6 (SPU) for " +
                              std::string((b.value & 0x80) ? "proprietary use" : "standard use");
  return "global, T=15";
}

// Used both for the text of the byte and for the list of problems, so that the two agree on which
// values are invalid.
bool ValidIfsc(uint8_t value) {
  return value != 0 && value != 0xFF;
}

std::string T1Text(const TInterfaceByte& b) {
  switch (b.letter) {
  case 'A':
    return ValidIfsc(b.value) ? "T=1 IFSC " + std::to_string(b.value) + " bytes"
                              : "T=1 IFSC " + std::to_string(b.value) + ": invalid";
  case 'B':
    // One half byte each: 4D is BWI 4 and CWI 13.
    return "T=1 BWI " + std::to_string(b.value >> 4) + ", CWI " + std::to_string(b.value & 0x0F);
  case 'C':
    return std::string("T=1 error detection: ") + ((b.value & 0x01) ? "CRC" : "LRC");
  default:
    // TD does not come here, as InterfaceText handles it first.
    return "";
  }
}

// What one interface byte says.
std::string InterfaceText(const TInterfaceByte& b) {
  // The order of the cases matters: a TD is read alike in each group, groups 1 and 2 have fixed
  // meanings, and the protocol decides from group 3 on. TD1 81 gives "T=1; then TD2".
  if (b.letter == 'D') {
    const int t = b.value & 0x0F;
    std::string text = "T=" + std::to_string(t);
    if (t == 15)
      text += ": global interface bytes";
    const std::string next = FollowingBytes(b.value >> 4, b.index + 1);
    return text + (next.empty() ? "" : "; then " + next);
  }
  if (b.index == 1) {
    switch (b.letter) {
    case 'A':
      return TA1Text(b.value);
    case 'B':
      return b.value == 0 ? "no programming voltage" : "programming voltage: deprecated, ignored";
    default: // C
      return b.value == 0xFF ? "minimum guard time: 12 etu for T=0, 11 etu for T=1"
                             : "extra guard time " + std::to_string(b.value) + " etu";
    }
  }
  if (b.index == 2 && b.letter != 'D') {
    // TA2 91 has both flags set and T=1 in its low half: "specific mode: T=1, cannot change,
    // implicit Fi and Di".
    if (b.letter == 'A')
      return "specific mode: T=" + std::to_string(b.value & 0x0F) +
             ((b.value & 0x80) ? ", cannot change" : ", can change") +
             ((b.value & 0x10) ? ", implicit Fi and Di" : ", Fi and Di of TA1");
    if (b.letter == 'B')
      return "programming voltage: deprecated, ignored";
    return "T=0 work waiting integer WI " + std::to_string(b.value) +
           (b.value == 0 ? ": reserved" : "");
  }
  // Groups 1 and 2 have returned by now, so the protocol here is the one that the TD before this
  // group named.
  if (b.protocol == 15)
    return T15Text(b);
  if (b.protocol == 1 && b.index >= 3)
    return T1Text(b);
  return "for T=" + std::to_string(b.protocol);
}

void BitRateLine(const TAtr& atr, const TClock& clock, std::vector<std::string>& lines) {
  const auto ta1 = atr.Byte("TA1");
  // 11 stands in for a missing TA1: Fi 372 and Di 1, the defaults of the standard.
  const uint8_t value = ta1 ? *ta1 : 0x11;
  const int fi = FiTable[value >> 4];
  const int di = DiTable[value & 0x0F];
  // A reserved value gives no rate, and a zero Fi would be a division by zero below.
  if (fi == 0 || di == 0)
    return;
  // Multiplied before dividing, in 64 bits, and cut to whole bits: 4000 kHz with Fi 372 and Di 1
  // gives 4000000 / 372 = 10752 bit/s.
  const uint64_t bits = static_cast<uint64_t>(clock.kHz) * 1000u * static_cast<uint64_t>(di) /
                        static_cast<uint64_t>(fi);
  std::string line = "Bit rate: " + std::to_string(bits) + " bit/s at " + MHz(clock.kHz);
  if (clock.assumed)
    line += " (clock assumed)";
  line += ", Fi/Di " + std::to_string(fi) + "/" + std::to_string(di);
  if (!ta1)
    line += " (no TA1: the defaults)";
  lines.push_back(line);
}

void HistoricalBytesLines(const std::vector<uint8_t>& historical, std::vector<std::string>& lines) {
  if (historical.empty()) {
    lines.push_back("Historical bytes: none");
    return;
  }
  std::string printable;
  // Bytes outside printable ASCII, 32 to 126, show as a dot, so the text has one character for
  // each byte.
  for (const uint8_t c : historical)
    printable += (c >= 32 && c < 127) ? static_cast<char>(c) : '.';
  lines.push_back("Historical bytes: " + HexBytes(historical) + " \"" + printable + "\"");
  for (std::string& line : HistoricalLines(historical))
    lines.push_back(std::move(line));
}

} // namespace

std::string HexBytes(const uint8_t* bytes, std::size_t length) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(length * 3);
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0)
      text += ' ';
    text += Digits[bytes[i] >> 4];
    text += Digits[bytes[i] & 0x0F];
  }
  return text;
}

std::optional<uint8_t> TAtr::Byte(const std::string& name) const {
  for (const TInterfaceByte& b : interfaceBytes)
    if (b.name == name)
      return b.value;
  return std::nullopt;
}

std::vector<uint8_t> AtrValues(const uint8_t* bytes, std::size_t length) {
  std::vector<uint8_t> values(bytes, bytes + length);
  // Only a first byte of 03 turns the bytes round. A reader that has decoded them already gives 3F
  // there, and those are left as they are.
  if (!values.empty() && values[0] == 0x03)
    for (uint8_t& byte : values)
      byte = FromInverted(byte);
  return values;
}

namespace {

// What an interface byte holds that the standard reserves or forbids.
void InterfaceProblems(const TAtr& atr, std::vector<std::string>& problems) {
  for (const TInterfaceByte& b : atr.interfaceBytes) {
    const std::string at = b.name + " " + Hex(b.value) + ": ";
    if (b.name == "TA1") {
      const bool fi = FiTable[b.value >> 4] != 0;
      const bool di = DiTable[b.value & 0x0F] != 0;
      // Both halves can be reserved at once: 7A gives "Fi reserved (7), Di reserved (A)".
      if (!fi || !di)
        problems.push_back(at + (fi ? "" : "Fi reserved (" + Nibble(b.value >> 4) + ")") +
                           (fi || di ? "" : ", ") +
                           (di ? "" : "Di reserved (" + Nibble(b.value) + ")"));
    } else if (b.name == "TC2" && b.value == 0) {
      problems.push_back(at + "the work waiting integer WI 0 is reserved");
    } else if (b.protocol == 1 && b.index >= 3 && b.letter == 'A' && !ValidIfsc(b.value)) {
      problems.push_back(at + "IFSC " + std::to_string(b.value) + " is invalid (1 to 254)");
    }
  }
}

// The interface bytes from pos on, as T0 and each TDi announce them; false
// where the ATR ends inside them.
bool ReadInterfaceBytes(const std::vector<uint8_t>& v, std::size_t& pos, TAtr& atr,
                        bool& needsTck) {
  static constexpr char Letters[] = {'A', 'B', 'C', 'D'};
  uint8_t y = atr.t0 >> 4;
  int protocol = -1; // of the group being read
  // Each round reads at least one byte or returns, so even a long chain of TD bytes ends with the
  // data.
  for (int i = 1; y != 0; ++i) {
    // Stays 0 without a TD in this group, which ends the chain.
    uint8_t nextY = 0;
    for (int bit = 0; bit < 4; ++bit) {
      if ((y & (1 << bit)) == 0)
        continue;
      // The bytes read so far stay in atr, so they can still be checked and shown.
      if (pos >= v.size())
        return false;
      const uint8_t value = v[pos++];
      // The second group's TA2 TB2 TC2 mean the same whatever TD1 says.
      const int owner = i == 2 && bit != 3 ? -1 : protocol;
      // The owner is -1 in group 1 too, as no TD has named a protocol yet.
      atr.interfaceBytes.push_back(
          {std::string("T") + Letters[bit] + std::to_string(i), value, i, Letters[bit], owner});
      if (bit == 3) {
        nextY = value >> 4;
        const int t = value & 0x0F;
        atr.protocols.push_back(t);
        // One protocol other than T=0 is enough, T=15 included: an ATR that offers T=0 and T=15
        // must have a TCK.
        needsTck = needsTck || t != 0;
      }
    }
    // TD has the highest of the four bits and is read last, so when there is a next group the last
    // byte stored is its TD.
    if (nextY != 0)
      protocol = atr.interfaceBytes.back().value & 0x0F;
    y = nextY;
  }
  return true;
}

// The check byte that makes T0 to the byte before end add up to zero.
uint8_t CheckByte(const std::vector<uint8_t>& v, std::size_t end) {
  // The sum is an exclusive or and leaves out TS at index 0. For 3B 80 01 it is 80 ^ 01 = 81, the
  // TCK to follow.
  uint8_t check = 0;
  for (std::size_t i = 1; i < end; ++i)
    check ^= v[i];
  return check;
}

// What follows the ATR: bytes too many; where that is one byte that is the
// TCK of the bytes before it, so (an ATR that offers T=0 alone has none).
void ExtraBytes(const std::vector<uint8_t>& v, std::size_t pos, bool needsTck,
                std::vector<std::string>& problems) {
  const std::size_t extra = v.size() - pos;
  std::string text =
      std::to_string(extra) + (extra == 1 ? " extra byte" : " extra bytes") + " after the ATR";
  // In 3B 00 00 the third byte is extra, yet it equals the check byte of T0 alone, 00, so the note
  // is added.
  if (!needsTck && extra == 1 && v[pos] == CheckByte(v, pos))
    text += ": " + Hex(v[pos]) +
            " would be a valid TCK, but an ATR that offers T=0 alone has no check byte";
  problems.push_back(text);
}

} // namespace

TAtr DecodeAtr(const uint8_t* bytes, std::size_t length) {
  TAtr atr;
  atr.bytes.assign(bytes, bytes + length);
  atr.values = AtrValues(bytes, length);
  atr.readInverted = length > 0 && bytes[0] == 0x03;
  const std::vector<uint8_t>& v = atr.values;
  std::vector<std::string>& problems = atr.problems;
  // Joins the problems into the single text that AtrLines prints. Each return goes through here;
  // one that did not would leave that text empty.
  const auto done = [&atr] {
    for (const std::string& problem : atr.problems)
      atr.problem += (atr.problem.empty() ? "" : "; ") + problem;
    return atr;
  };
  if (!v.empty())
    atr.ts = v[0];
  if (v.size() < 2) {
    problems.push_back("ATR shorter than TS and T0");
    return done();
  }
  // Asked of the decoded TS, so an ATR read as 03 counts as inverse too.
  atr.inverse = atr.ts == 0x3F;
  // An unknown TS is noted and the decoding goes on, as the rest may still be readable.
  if (atr.ts != 0x3B && atr.ts != 0x3F)
    problems.push_back("TS " + Hex(atr.ts) + " is no convention (3B direct, 3F inverse)");
  atr.t0 = v[1];
  std::size_t pos = 2;
  bool needsTck = false;
  const bool whole = ReadInterfaceBytes(v, pos, atr, needsTck);
  // Run before the check for a cut ATR, so that reserved values among the bytes that did arrive
  // are reported as well.
  InterfaceProblems(atr, problems);
  if (!whole) {
    problems.push_back("ATR ends inside its interface bytes");
    return done();
  }
  // Lets AtrLines tell an ATR without historical bytes from one that ended before them.
  atr.historicalRead = true;
  const std::size_t k = atr.t0 & 0x0F;
  // pos is at most the size here, so the subtraction cannot wrap. What is there of the historical
  // bytes is kept for display.
  if (v.size() - pos < k) {
    atr.historical.assign(v.begin() + static_cast<std::ptrdiff_t>(pos), v.end());
    problems.push_back("ATR ends inside its historical bytes");
    return done();
  }
  atr.historical.assign(v.begin() + static_cast<std::ptrdiff_t>(pos),
                        v.begin() + static_cast<std::ptrdiff_t>(pos + k));
  pos += k;
  for (std::string& problem : DecodeHistorical(atr.historical).problems)
    problems.push_back(std::move(problem));
  if (needsTck) {
    if (pos >= v.size()) {
      problems.push_back("ATR lacks its check byte TCK");
      return done();
    }
    // Worked out while pos is still at TCK, as the sum runs up to the byte before it.
    atr.tckExpected = CheckByte(v, pos);
    atr.tck = v[pos++];
    atr.tckValid = *atr.tck == atr.tckExpected;
    if (!atr.tckValid)
      problems.push_back("TCK does not match");
  }
  // An ATR over 33 bytes with extra bytes gets the note on those alone; the length is named where
  // the announced parts themselves fill it.
  if (pos < v.size())
    ExtraBytes(v, pos, needsTck, problems);
  else if (v.size() > MaxAtrLength)
    problems.push_back("longer than the 33 bytes of an ATR");
  return done();
}

std::vector<std::string> AtrLines(const TAtr& atr, const TClock& clock) {
  std::vector<std::string> lines;
  // Without a single byte there is no TS to show, just the problem.
  if (atr.bytes.empty()) {
    lines.push_back("Problem: " + atr.problem);
    return lines;
  }
  std::string convention = atr.ts == 0x3B   ? "direct convention"
                           : atr.ts == 0x3F ? "inverse convention"
                                            : "unknown convention";
  if (atr.readInverted)
    convention += ", read as 03 in the direct convention: the bytes are decoded";
  lines.push_back("TS: " + Hex(atr.ts) + " (" + convention + ")");
  // With TS alone T0 was not read, and the lines on T0, protocols and bit rate would tell of bytes
  // that did not come.
  if (atr.bytes.size() >= 2) {
    const std::string follow = FollowingBytes(atr.t0 >> 4, 1);
    lines.push_back("T0: " + Hex(atr.t0) + " (" + (follow.empty() ? "" : follow + ", ") +
                    std::to_string(atr.t0 & 0x0F) + " historical bytes)");
  }
  for (const TInterfaceByte& b : atr.interfaceBytes) {
    const std::string text = InterfaceText(b);
    lines.push_back(b.name + ": " + Hex(b.value) + (text.empty() ? "" : " (" + text + ")"));
  }
  if (atr.bytes.size() >= 2) {
    lines.push_back("Protocols: " + Protocols(atr));
    BitRateLine(atr, clock, lines);
  }
  if (atr.historicalRead)
    HistoricalBytesLines(atr.historical, lines);
  if (atr.tck)
    lines.push_back(
        "TCK: " + Hex(*atr.tck) +
        (atr.tckValid ? " (valid)" : " (wrong: " + Hex(atr.tckExpected) + " is right)"));
  if (!atr.problem.empty())
    lines.push_back("Problem: " + atr.problem);
  return lines;
}

} // namespace explain
