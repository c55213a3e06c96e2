// The status words SW1 SW2 that end a response APDU, as ISO/IEC 7816-4
// names them, with the ranges that carry a number (61 XX, 6C XX, 63 CX)
// and, outside the standard, the 9X XX of GSM SIM cards. One table for
// every front end and for both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace explain {

enum class TStatusKind : uint8_t {
  Normal,      // 90 00, 61 XX
  Warning,     // 62 XX, 63 XX
  Error,       // 64 XX to 6F XX
  Proprietary, // 9X XX but 90 00: the application's own
  Invalid,     // SW1 neither 6X nor 9X, or 60 (the NULL procedure byte of T=0)
};

struct TStatusWord {
  TStatusKind kind = TStatusKind::Invalid;
  // What it means, ASCII: "wrong parameters P1-P2: file or application not
  // found", "normal processing: 19 bytes still available".
  std::string meaning;
};

TStatusWord ExplainStatusWord(uint8_t sw1, uint8_t sw2);

// "SW 6A 82: wrong parameters P1-P2: file or application not found".
std::string StatusWordLine(uint8_t sw1, uint8_t sw2);

// "normal", "warning", "error", "proprietary", "invalid".
std::string_view StatusKindName(TStatusKind kind);

} // namespace explain
