/*
 * Reads and writes numbers, hex and names one byte at a time with plain ASCII rules, so no locale
 * changes a result. The parsers report bad input by returning false: ParseInt then leaves its
 * output alone, while ParseHexBytes has already cleared its own and may have added bytes.
 */
#include "server/kit/Numbers.h"

#include <algorithm>

namespace serverkit {

namespace {

constexpr char Digits[] = "0123456789ABCDEF";

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool ParseInt(std::string_view text, int64_t min, int64_t max, int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Eighteen digits, leading zeros counted, stay below the int64_t limit of about 9.2e18, so the
  // sum below cannot overflow.
  if (text.empty() || text.size() > 18)
    return false;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  if (negative)
    value = -value;
  if (value < min || value > max)
    return false;
  out = value;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  // The first digit of a byte waiting for its second, or -1: in "3B", 3 waits, then B gives 3 * 16
  // + 11 = 59. A blank or the end while one waits is an error.
  int high = -1;
  for (const char c : text) {
    if (c == ' ' || c == '\t') {
      if (high >= 0)
        return false;
      continue;
    }
    const int value = HexValue(c);
    if (value < 0)
      return false;
    if (high < 0) {
      high = value;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  return high < 0;
}

std::string HexString(const uint8_t* data, std::size_t size) {
  std::string text;
  text.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0)
      text += ' ';
    text += Digits[data[i] >> 4];
    text += Digits[data[i] & 15];
  }
  return text;
}

std::string ShowText(std::string_view text, std::size_t max) {
  std::string shown;
  for (const char c : text.substr(0, max)) {
    // Unsigned, so that bytes from 128 up are not taken for control bytes and pass unchanged; a
    // carriage return, 13, shows as "#0D".
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) {
      shown += '#';
      shown += Digits[u >> 4];
      shown += Digits[u & 15];
    } else {
      shown += c;
    }
  }
  if (text.size() > max)
    shown += "...";
  return shown;
}

std::string ShowArgument(std::string_view text) {
  return "'" + ShowText(text, 100) + "'";
}

std::string FoldCase(std::string_view text) {
  std::string folded;
  AppendFolded(folded, text);
  return folded;
}

void AppendFolded(std::string& to, std::string_view text) {
  const std::size_t start = to.size();
  to.append(text);
  // Only the appended part is folded; what the string held before keeps its case.
  std::transform(to.begin() + static_cast<std::ptrdiff_t>(start), to.end(),
                 to.begin() + static_cast<std::ptrdiff_t>(start), Lower);
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

} // namespace serverkit
