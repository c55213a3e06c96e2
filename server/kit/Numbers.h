// Numbers, hex bytes, names and texts as the card-server libraries read
// them in commands and scenario files and show them in replies and error
// texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace serverkit {

// A signed decimal number within [min, max] and nothing else: an optional
// sign, then 1 to 18 digits.
bool ParseInt(std::string_view text, int64_t min, int64_t max, int64_t& out);

// The value of a hex digit, or -1.
int HexValue(char c);
// Hex bytes of two digits each, blanks (space, tab) allowed between bytes.
// False for anything else (an odd digit, a character that is no hex digit).
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& out);
// "3B 8A 80": two upper-case hex digits a byte, one blank between bytes.
std::string HexString(const uint8_t* data, std::size_t size);
inline std::string HexString(const std::vector<uint8_t>& bytes) {
  return HexString(bytes.data(), bytes.size());
}

// Text made fit for an error text: control bytes as '#' and two hex
// digits, cut after max characters (then "..." follows).
std::string ShowText(std::string_view text, std::size_t max);
// An argument as an error text quotes it: in single quotes, as ShowText
// shows its first 100 characters.
std::string ShowArgument(std::string_view text);

// Names of commands are compared without regard to letter case (ASCII).
std::string FoldCase(std::string_view text);
// Appends text to to, folded as FoldCase folds it.
void AppendFolded(std::string& to, std::string_view text);
bool SameName(std::string_view a, std::string_view b);

} // namespace serverkit
