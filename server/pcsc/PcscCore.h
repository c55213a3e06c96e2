// Parts of the PC/SC card-server library that need no PC/SC: the command
// table, the reader names and the lines of Card,Info.
#pragma once

#include "explain/Atr.h"
#include "explain/CardList.h"
#include "server/kit/Numbers.h"
#include "server/kit/Vocabulary.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pcsc {

using Bytes = std::vector<uint8_t>;

// The commands of this library alone; those both libraries answer have the
// kit's numbers (server/kit/Vocabulary.h).
enum Cmd : int {
  CmdCardReset = 1,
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

// The lines of "Card,Info,": the ATR in hex, the protocol, the ATR decoded
// at the reader's clock (explain/Atr.h), and a line "Card: " for each
// description line of the known cards (explain/CardList.h) that match, in
// Latin-1 as ReaderText gives it.
std::vector<std::string> AtrLines(const Bytes& atr, const std::string& protocol,
                                  const explain::TClock& clock = {},
                                  const std::vector<std::string>& cards = {});

// The list of known cards, read once, at the first call.
const explain::TCardList& KnownCards();

} // namespace pcsc
