// The answer to reset (ATR) of a contact card as ISO/IEC 7816-3 lays it
// out: TS, T0, the interface bytes TAi TBi TCi TDi, the historical bytes
// (ISO/IEC 7816-4: compact-TLV where their category says so) and the check
// byte TCK. The decoder takes any bytes: what does not add up is said in
// problems, never hidden.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace explain {

struct TInterfaceByte {
  std::string name; // "TA1", "TD2", ...
  uint8_t value = 0;
  int index = 1;     // i of TAi
  char letter = 'A'; // A, B, C or D
  // The protocol the byte belongs to: -1 for the global bytes of the
  // first group (TA1, TB1, TC1) and TA2 TB2 TC2 (whose meaning is fixed
  // whatever TD1 says: TC2 is the work waiting integer of T=0); else the T
  // of the TD byte before it.
  int protocol = -1;
};

struct TAtr {
  // As given. A TS of 03 is an inverse-convention card read in the direct
  // convention: its bytes are turned into their values first (inverse).
  std::vector<uint8_t> bytes;
  // The bytes as the card means them: bytes, or for a TS of 03 each byte
  // turned into its value (as AtrValues does).
  std::vector<uint8_t> values;
  bool inverse = false;
  bool readInverted = false; // TS came as 03
  uint8_t ts = 0;
  uint8_t t0 = 0;
  std::vector<TInterfaceByte> interfaceBytes;
  std::vector<int> protocols; // T=x offered by the TDi bytes, in order
  std::vector<uint8_t> historical;
  bool historicalRead = false; // the ATR reaches its historical bytes
  std::optional<uint8_t> tck;
  bool tckValid = true;
  uint8_t tckExpected = 0; // what TCK should be, when tck is there
  // Everything that does not add up, in the order of the bytes: the ATR's
  // structure, the values the standards reserve, the historical bytes'
  // data objects. Empty when the ATR is complete and consistent.
  std::vector<std::string> problems;
  std::string problem; // problems joined by "; "

  // The first interface byte of that name, if present.
  std::optional<uint8_t> Byte(const std::string& name) const;
};

TAtr DecodeAtr(const uint8_t* bytes, std::size_t length);
inline TAtr DecodeAtr(const std::vector<uint8_t>& bytes) {
  return DecodeAtr(bytes.data(), bytes.size());
}

// The clock the reader gives the card, for the bit rate.
struct TClock {
  uint32_t kHz = 4000;
  bool assumed = true; // the reader did not say
};

// The ATR's bytes as values: for a TS of 03 (an inverse-convention card read
// in the direct convention) each byte's bits reversed and inverted, else
// the bytes as they are.
std::vector<uint8_t> AtrValues(const uint8_t* bytes, std::size_t length);

// The decoded ATR as lines of text (ASCII), starting with "TS: 3B (direct
// convention)"; each byte with what it says, the historical bytes and their
// data objects, TCK, and last "Problem: ..." with every problem, where the
// ATR does not add up.
std::vector<std::string> AtrLines(const TAtr& atr, const TClock& clock = {});

// What the historical bytes say, one line each ("Category: 80 ..."), and
// what does not add up in them.
struct THistorical {
  std::vector<std::string> lines;
  std::vector<std::string> problems;
};
THistorical DecodeHistorical(const std::vector<uint8_t>& historical);
inline std::vector<std::string> HistoricalLines(const std::vector<uint8_t>& historical) {
  return DecodeHistorical(historical).lines;
}

// Hex bytes "3B 02 14 50".
std::string HexBytes(const uint8_t* bytes, std::size_t length);
inline std::string HexBytes(const std::vector<uint8_t>& bytes) {
  return HexBytes(bytes.data(), bytes.size());
}

} // namespace explain
