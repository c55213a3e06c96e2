// Texts made safe to print on a terminal, in a JSON string or in XML: the
// card server speaks 8-bit Latin-1, script files are UTF-8, and neither may
// put control characters into a report line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Server text (Latin-1 bytes) in UTF-8, control characters (C0, DEL, C1)
// as \xHH.
std::string EscapeServerText(const std::string& latin1);
// Text from a script or the command line: valid UTF-8 stays, any other
// byte is read as Latin-1, control characters (tab aside) as \xHH and the
// noncharacters (U+FFFE, U+FFFF, ...) as \u{FFFE}. What it gives holds
// only characters that XML 1.0 allows, and giving it again changes nothing.
std::string EscapeUserText(std::string_view text);
// The lines of server text (Latin-1), the empty ones left out, each as
// EscapeServerText gives it: the exchanges that Card,Trace, tells.
std::vector<std::string> EscapeLines(const uint8_t* bytes, std::size_t length);
// Lines of server text (Latin-1, joined by '\n', as TextLines gives them)
// in UTF-8, without the last line's '\n'; control characters but tab as
// \xHH.
std::string EscapeTextLines(const std::string& latin1);
// "error 17: Card is write protected"; the code only where the server gave
// one (above 0); a code without a text with what this tool's card-server
// libraries mean by it: "error 4 (no text: no such device or reader)".
std::string ServerErrorLine(int32_t code, const std::string& message);
// Bytes as hex groups "6A 82", runs whose mark is set in brackets:
// "90 [6A 82]". marks may be empty (nothing marked) or one per byte.
std::string MarkedHex(const uint8_t* bytes, std::size_t count, const std::vector<bool>& marks);
// Bytes as a quoted text with the escapes of scripts (\r \n \t \\ \" \xHH,
// and \x5B \x5D for brackets, which mark differing runs as in MarkedHex).
std::string EscapeQuoted(const uint8_t* bytes, std::size_t count, const std::vector<bool>& marks);
