// What the test reader declares and how it behaves, read from the small
// file its reader configuration names as DEVICENAME. One statement a line,
// '#' starts a comment line, numbers in decimal or 0x hex:
//
//   attribute <id> text <text> | dword <n> | hex <bytes>   answered by SCardGetAttrib
//   feature <tag> <control code>       one entry of the part 10 feature list
//   nofeatures                         the feature list is there, and empty
//   property <tag> text <text> | byte <n> | word <n> | dword <n> | hex <bytes>
//                                      one TLV property (FEATURE_GET_TLV_PROPERTIES)
//   card <ATR hex>                     a card in the reader (none without)
//   reset <ATR hex>                    the ATR the card gives on a warm reset
//                                      (without: the same as at power-up)
//   delay [<INS>] <ms>                 time taken before an APDU (with that INS) is answered
//   limit <bytes>                      the longest command APDU carried; a longer one fails
//
// Without feature lines the reader does not know the feature request. The
// current protocol, unless declared, is the one set for the card.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testreader {

using Bytes = std::vector<uint8_t>;

struct Declaration {
  std::map<uint32_t, Bytes> attributes;
  bool featureList = false; // feature or nofeatures lines
  std::vector<std::pair<uint8_t, uint32_t>> features;
  std::vector<std::pair<uint8_t, Bytes>> properties; // in file order
  std::optional<Bytes> atr;
  std::optional<Bytes> resetAtr;
  uint32_t delayMs = 0;
  std::map<uint8_t, uint32_t> insDelayMs;
  uint32_t limit = 65544;
};

// False, with the line and the problem, for a file that cannot be read or
// holds something else.
bool ReadDeclaration(const std::string& file, Declaration& out, std::string& error);

} // namespace testreader
