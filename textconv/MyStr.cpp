/*
 * Converts between bytes or numbers and short hex or decimal text. Both hex readers look digits up
 * in one table built at compile time, while BytesToHex builds its groups through IntToHexStr.
 * ShortTextMax bounds what HexToBytes reads and what the writers return, and no call leaves state
 * behind for the next.
 */
#include "textconv/MyStr.h"

#include <algorithm>
#include <array>

namespace {
constexpr char HexTable[] = "0123456789ABCDEF";
}

std::string ShortText(const std::string& text) {
  return text.size() <= ShortTextMax ? text : text.substr(0, ShortTextMax);
}

namespace {
// HexDigitValue for every 8-bit character.
constexpr std::array<uint8_t, 256> HexValues = [] {
  std::array<uint8_t, 256> values{};
  for (int c = 0; c < 256; ++c) {
    // Folds lower case onto upper case, so 'b' becomes 'B' and then 11.
    const int up = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    values[c] = (up >= '0' && up <= '9')   ? static_cast<uint8_t>(up - '0')
                : (up >= 'A' && up <= 'F') ? static_cast<uint8_t>(up - 'A' + 10)
                                           : 255;
  }
  return values;
}();
} // namespace

uint8_t HexDigitValue(char c) {
  // The cast keeps characters from 0x80 up from becoming negative indexes where char is signed.
  return HexValues[static_cast<unsigned char>(c)];
}

uint8_t HexToBytes(int32_t offset, const std::string& line, void* destination) {
  uint8_t* dest = static_cast<uint8_t*>(destination) + offset;
  uint8_t count = 0;
  int pending = 0;
  uint8_t value = 0;
  // The cap also keeps count within uint8_t: 255 characters of single digits and separators give
  // at most 128 bytes.
  const std::size_t length = std::min(line.size(), ShortTextMax);
  for (std::size_t i = 0; i < length; ++i) {
    const uint8_t v = HexValues[static_cast<unsigned char>(line[i])];
    if (v < 16) {
      value = pending == 0 ? v : static_cast<uint8_t>(value * 16 + v);
      if (++pending < 2)
        continue;
    } else if (pending == 0) {
      continue; // a separator with nothing pending adds nothing
    }
    dest[count++] = value;
    pending = 0;
  }
  // A digit left at the end of the line is a byte of its own: "ABC" stores AB, then 0C.
  if (pending > 0)
    dest[count++] = value;
  return count;
}

std::string BytesToHex(int32_t offset, int32_t count, const void* source) {
  std::string result;
  if (offset < 0 || count <= 0)
    return result;
  // Only the first 85 bytes fit into a short text.
  const int32_t shown = std::min<int32_t>(count, ShortTextMax / 3);
  const auto* src = static_cast<const uint8_t*>(source) + offset;
  result.reserve(static_cast<std::size_t>(shown) * 3);
  for (int32_t i = 0; i < shown; ++i) {
    result += IntToHexStr(src[i], 2);
    result += ' ';
  }
  return result;
}

std::string IntToHexStr(uint32_t value, int32_t digits) {
  std::string result;
  // Digits come out lowest first, hence the insertion at the front. Value 10 with digits 2 gives
  // "A", then "0A"; value 0 with digits 0 gives an empty text.
  while (value != 0 || digits > 0) {
    result.insert(result.begin(), HexTable[value % 16]);
    value >>= 4;
    if (digits > 0)
      --digits;
  }
  return ShortText(result);
}

std::string IntToDecStr(int32_t value, int32_t width) {
  std::string result = std::to_string(value);
  if (width > static_cast<int32_t>(ShortTextMax))
    width = ShortTextMax;
  if (static_cast<int32_t>(result.size()) < width)
    result.insert(0, static_cast<std::size_t>(width) - result.size(), '0');
  return result;
}
