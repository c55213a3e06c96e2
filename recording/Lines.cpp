#include "recording/Lines.h"

#include "recording/Recording.h"

namespace recording {

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

std::string Shown(std::string_view word) {
  constexpr std::size_t Max = 40;
  std::string out;
  for (std::size_t i = 0; i < word.size() && i < Max; ++i) {
    const auto byte = static_cast<uint8_t>(word[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
    } else {
      out += "\\x";
      out += Hex(&byte, 1);
    }
  }
  if (word.size() > Max)
    out += "...";
  return out;
}

std::optional<int64_t> Decimal(std::string_view word, int64_t usPerUnit, std::size_t places) {
  const std::size_t dot = word.find('.');
  const std::string_view whole = word.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : word.substr(dot + 1);
  bool ok = !whole.empty() && whole.size() <= 9 &&
            (dot == std::string_view::npos || (!fraction.empty() && fraction.size() <= places));
  int64_t value = 0;
  for (const char c : whole) {
    ok = ok && c >= '0' && c <= '9';
    if (ok)
      value = value * 10 + (c - '0');
  }
  int64_t part = 0;
  int64_t scale = usPerUnit;
  for (const char c : fraction) {
    ok = ok && c >= '0' && c <= '9';
    scale /= 10;
    if (ok)
      part += (c - '0') * scale;
  }
  if (!ok)
    return std::nullopt;
  return value * usPerUnit + part;
}

} // namespace recording
