// What dulmo says beyond the bytes: the status word that ends a reply, the
// exchanges of a T=0 chain that the library followed, and the ATR decoded
// (dulmo atr, devices --verbose), and the list of known cards.
#pragma once

#include "explain/CardList.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class THost;
class TOutput;

// "SW 6A 82: wrong parameters P1-P2: file or application not found" for
// the reply to command; empty where command's replies end in no status
// word or the reply is shorter than two bytes. What it means for the
// command APDU in request, where that has a meaning of its own.
std::string StatusLine(std::string_view command, const uint8_t* bytes, std::size_t length,
                       const std::vector<uint8_t>& request);
// The same as fields of a JSON object: "sw" ("6A 82"), "sw_kind" ("error")
// and "sw_meaning"; none where there is no status word.
void AddStatusFields(nlohmann::ordered_json& object, std::string_view command, const uint8_t* bytes,
                     std::size_t length, const std::vector<uint8_t>& request);

// The exchanges of the last APDU command as the library tells them
// ("Card,Trace,"): "> 00 A4 ..." for a command sent, "< 61 13" for an
// answer, in UTF-8. Empty for a command whose replies end in no status
// word, or where the library does not tell.
std::vector<std::string> ChainLines(THost& host, std::string_view command);

// The ATR decoded, line by line, then "Card: " and the name of each known
// card it matches (pcsc-tools' list, where it is installed); UTF-8.
std::vector<std::string> AtrDescription(const std::vector<uint8_t>& atr);
// The list of known cards (pcsc-tools' format, where it is installed),
// read once.
const explain::TCardList& KnownCards();
