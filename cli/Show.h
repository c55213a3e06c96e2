// Texts made safe to print on a terminal, in a JSON string or in XML: the
// card server speaks 8-bit Latin-1, script files are UTF-8, and neither may
// put control characters into a report line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Server text (Latin-1 bytes) in UTF-8, control characters as \xHH.
std::string ShowServerText(const std::string& latin1);
// Text from a script or the command line: valid UTF-8 stays, any other
// byte is read as Latin-1, control characters (tab aside) as \xHH.
std::string ShowUserText(std::string_view text);
// Bytes as hex groups "6A 82", runs whose mark is set in brackets:
// "90 [6A 82]". marks may be empty (nothing marked) or one per byte.
std::string ShowHex(const uint8_t* bytes, std::size_t count, const std::vector<bool>& marks);
// Bytes as a quoted text with the escapes of scripts (\r \n \t \\ \" \xHH,
// and \x5B \x5D for brackets, which mark differing runs as in ShowHex).
std::string ShowQuoted(const uint8_t* bytes, std::size_t count, const std::vector<bool>& marks);
