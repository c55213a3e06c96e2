// Parts of the PC/SC card-server library that need no PC/SC: the command
// table, the ATR decoder and the T=0 exchange helper.
#pragma once

#include "server/kit/Numbers.h"
#include "server/kit/Vocabulary.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pcsc {

using Bytes = std::vector<uint8_t>;

// The commands of this library alone; those both libraries answer have the
// kit's numbers (server/kit/Vocabulary.h).
enum Cmd : int {
  CmdCardApduAuto = 1,
  CmdCardReset,
  CmdCardConnect,
  CmdCardDisconnect,
  CmdCardLock,
  CmdVersion,
};

// Every command the library accepts, in the order of its command tree.
std::span<const serverkit::CommandEntry> CommandTable();

using serverkit::HexString;

// A reader's name as the library's replies and texts give it: PC/SC names
// are UTF-8, the texts of the library's clients Latin-1. A character that
// Latin-1 cannot show (beyond U+00FF, or a control character U+0080 to
// U+009F) becomes '?', and so does each byte that is not part of a UTF-8
// character.
std::string ReaderText(std::string_view utf8);

// A reader's name as the library's error texts quote it.
inline std::string Quoted(const std::string& name) {
  return "\"" + ReaderText(name) + "\"";
}

// Decodes an ATR as ISO/IEC 7816-3 lays it out: TS, T0, the interface bytes
// TAi..TDi, the historical bytes and TCK.
struct AtrInfo {
  uint8_t ts = 0;
  uint8_t t0 = 0;
  struct Interface {
    std::string name; // "TA1", "TD2", ...
    uint8_t value = 0;
  };
  std::vector<Interface> interfaceBytes;
  std::vector<int> protocols; // T=x offered by the TDi bytes, in order
  Bytes historical;
  std::optional<uint8_t> tck;
  bool tckValid = true;
  std::string problem; // empty when the ATR is complete and consistent
};
AtrInfo ParseAtr(const Bytes& atr);

// The lines of "Card,Info," for an ATR and a protocol text.
std::vector<std::string> AtrLines(const Bytes& atr, const std::string& protocol);

// Sends apdu through transmit and follows the T=0 procedure bytes: "61xx"
// fetches the rest with GET RESPONSE (Le = xx) and appends it, "6Cxx" sends
// the command again with Le = xx. Returns the response data followed by
// the last SW1 SW2. transmit returns a response of at least two bytes or
// throws.
using Transmit = std::function<Bytes(const Bytes& command)>;
Bytes ExchangeT0Auto(const Bytes& apdu, const Transmit& transmit);

} // namespace pcsc
