// The status words SW1 SW2 that end a response APDU, as ISO/IEC 7816-4
// names them, with the ranges that carry a number (61 XX, 6C XX, 63 CX)
// and, outside the standard, the 9X XX of GSM SIM cards. Where the command
// that was answered is known, a meaning of that command's own (VERIFY,
// SELECT, the GlobalPlatform card-management commands); where it is not,
// the table says what such a word means after which command. One table
// for every front end and for both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The command a status word answers: the first four bytes of its APDU.
struct TCommandHeader {
  uint8_t cla = 0;
  uint8_t ins = 0;
  uint8_t p1 = 0;
  uint8_t p2 = 0;
};
// The header of a command APDU; none for fewer than four bytes.
std::optional<TCommandHeader> CommandHeader(const uint8_t* apdu, std::size_t length);

// What the status word means; with the command, what it means for that
// command.
TStatusWord ExplainStatusWord(uint8_t sw1, uint8_t sw2,
                              const std::optional<TCommandHeader>& command = std::nullopt);

// "SW 6A 82: wrong parameters P1-P2: file or application not found".
std::string StatusWordLine(uint8_t sw1, uint8_t sw2,
                           const std::optional<TCommandHeader>& command = std::nullopt);

// "normal", "warning", "error", "proprietary", "invalid".
std::string_view StatusKindName(TStatusKind kind);

} // namespace explain
