// The pieces of a recording's lines: hex bytes, escaped texts, times and
// the names of the events.
#include "recording/Recording.h"

#include "recording/Lines.h"

#include "component/DulmoComand.h"

#include <charconv>
#include <cstdio>

namespace recording {

namespace {

constexpr char Digits[] = "0123456789ABCDEF";

void AppendHexByte(std::string& out, uint8_t byte) {
  out += Digits[byte >> 4];
  out += Digits[byte & 0x0F];
}

// Folds ASCII letters alone, so the result doesn't depend on the locale.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// Events --------------------------------------------------------------------

const char* EventName(int32_t code) {
  const DulmoEventRow* row = DulmoEventOfCode(code);
  return row != nullptr ? row->name.data() : nullptr;
}

std::optional<int32_t> EventCode(std::string_view name) {
  for (const DulmoEventRow& row : DulmoEvents) {
    if (row.name.size() != name.size())
      continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = Lower(row.name[i]) == Lower(name[i]);
    if (same)
      return row.code;
  }
  return std::nullopt;
}

std::string EventNameList() {
  std::string list;
  for (const DulmoEventRow& row : DulmoEvents) {
    if (!list.empty())
      list += ", ";
    list += row.name;
  }
  return list;
}

int EventArguments(int32_t code) {
  const DulmoEventRow* row = DulmoEventOfCode(code);
  return row != nullptr ? row->Arguments() : 0;
}

std::string EventNumbersMeant(int32_t code) {
  const DulmoEventRow* row = DulmoEventOfCode(code);
  const int arguments = row != nullptr ? row->Arguments() : 0;
  std::string meant;
  if (row != nullptr && row->place != DulmoEventPlace::None)
    meant = row->place == DulmoEventPlace::Port ? "the port" : "the device";
  if (row != nullptr && row->value != DulmoEventValue::None)
    meant += std::string(meant.empty() ? "" : " and ") +
             (row->value == DulmoEventValue::Task ? "the task" : "the progress");
  return std::to_string(arguments) + (arguments == 1 ? " number" : " numbers") +
         (meant.empty() ? "" : " (" + meant + ")");
}

intptr_t EventLParam(const Event& event) {
  const DulmoEventRow* row = DulmoEventOfCode(event.code);
  const DulmoEventPlace place = row != nullptr ? row->place : DulmoEventPlace::Device;
  const int32_t value = row != nullptr && row->value != DulmoEventValue::None ? event.value : 0;
  switch (place) {
  case DulmoEventPlace::Port:
    return DulmoPackLParam(-1, event.device, value);
  case DulmoEventPlace::None:
    return DulmoPackLParam(-1);
  case DulmoEventPlace::Device:
    break;
  }
  return DulmoPackLParam(event.device, value);
}

// Hex -----------------------------------------------------------------------

std::string Hex(const uint8_t* bytes, std::size_t count) {
  std::string out;
  out.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0)
      out += ' ';
    AppendHexByte(out, bytes[i]);
  }
  return out;
}

bool AppendParsedHex(std::string_view text, Bytes& bytes) {
  const std::size_t before = bytes.size();
  int high = -1;
  for (const char c : text) {
    const int value = c == ' ' || c == '\t' ? -2 : HexDigit(c);
    if (value == -2 && high < 0)
      continue;
    if (value < 0) {
      bytes.resize(before);
      return false;
    }
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  if (high >= 0)
    bytes.resize(before);
  return high < 0;
}

std::optional<Bytes> ParseHex(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 2);
  if (!AppendParsedHex(text, out))
    return std::nullopt;
  return out;
}

// Texts ---------------------------------------------------------------------

std::string EscapeText(std::string_view latin1, bool quoted) {
  std::string out;
  out.reserve(latin1.size() + 2);
  if (quoted)
    out += '"';
  for (std::size_t i = 0; i < latin1.size(); ++i) {
    const auto byte = static_cast<uint8_t>(latin1[i]);
    // In unquoted text a blank at either end becomes \x20, so trimming the line can't lose it: " a
    // b " is written as \x20a b\x20, with the inner blank left as it is.
    const bool edge = i == 0 || i + 1 == latin1.size();
    switch (byte) {
    case '\\':
      out += "\\\\";
      continue;
    case '\r':
      out += "\\r";
      continue;
    case '\n':
      out += "\\n";
      continue;
    case '\t':
      out += "\\t";
      continue;
    case '"':
      out += quoted ? "\\\"" : "\"";
      continue;
    case ' ':
      out += quoted || !edge ? " " : "\\x20";
      continue;
    default:
      break;
    }
    // Besides the ASCII controls this takes 7F and the control range 80 to 9F, so byte 85 is
    // written as \x85 and not as UTF-8.
    if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) {
      out += "\\x";
      AppendHexByte(out, byte);
    } else if (byte >= 0xA0) {
      // The top two bits go into the lead byte and the low six into the second: E4 becomes C3 A4.
      out += static_cast<char>(0xC0 | byte >> 6);
      out += static_cast<char>(0x80 | (byte & 0x3F));
    } else {
      out += static_cast<char>(byte);
    }
  }
  if (quoted)
    out += '"';
  return out;
}

UnescapeFault::Kind UnescapeOne(std::string_view text, std::size_t& i, const EscapeRules& rules,
                                std::string& out) {
  using Kind = UnescapeFault::Kind;
  const char letter = text[i];
  if (letter == 'x') {
    const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0)
      return Kind::ShortHex;
    out += static_cast<char>(high << 4 | low);
    i += 2;
    return Kind::None;
  }
  // The escapes of a letter alone, and the byte each stands for.
  constexpr std::string_view Letters = "\\rnt\"0";
  constexpr std::string_view Bytes("\\\r\n\t\"\0", 6);
  const std::size_t k = Letters.find(letter);
  if (k == std::string_view::npos || (letter == '"' && !rules.quote) ||
      (letter == '0' && !rules.zero))
    return Kind::UnknownEscape;
  out += Bytes[k];
  return Kind::None;
}

UnescapeFault Unescape(std::string_view text, const EscapeRules& rules, std::string& out) {
  using Kind = UnescapeFault::Kind;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte == '\\') {
      if (++i == text.size())
        return {Kind::LoneBackslash, byte};
      const auto escaped = static_cast<uint8_t>(text[i]);
      if (const Kind kind = UnescapeOne(text, i, rules, out); kind != Kind::None)
        return {kind, escaped};
      continue;
    }
    if (!rules.latin1 || (byte >= 0x20 && byte < 0x7F) || byte == '\t') {
      out += static_cast<char>(byte);
      continue;
    }
    if (byte < 0x80)
      return {Kind::ControlByte, byte};
    // UTF-8: Latin-1 reaches up to U+00FF, two bytes led by C2 or C3.
    const bool continued =
        i + 1 < text.size() && (static_cast<uint8_t>(text[i + 1]) & 0xC0) == 0x80;
    if ((byte == 0xC2 || byte == 0xC3) && continued) {
      out += static_cast<char>((byte & 0x03) << 6 | (static_cast<uint8_t>(text[i + 1]) & 0x3F));
      ++i;
      continue;
    }
    return {byte >= 0xC4 && byte <= 0xF4 && continued ? Kind::BeyondLatin1 : Kind::NotUtf8, byte};
  }
  return {};
}

bool UnescapeText(std::string_view text, std::string& latin1, std::string& problem) {
  using Kind = UnescapeFault::Kind;
  latin1.clear();
  const UnescapeFault fault = Unescape(text, {true, true}, latin1);
  std::string hex;
  AppendHexByte(hex, fault.byte);
  switch (fault.kind) {
  case Kind::None:
    return true;
  case Kind::LoneBackslash:
    problem = "a text ends in a lone backslash";
    break;
  case Kind::ShortHex:
    problem = "\\x needs two hex digits";
    break;
  case Kind::UnknownEscape:
    problem =
        "unknown escape \\" +
        (fault.byte >= 0x21 && fault.byte < 0x7F ? std::string(1, static_cast<char>(fault.byte))
                                                 : "x" + hex) +
        " (known: \\\\ \\\" \\r \\n \\t \\xHH)";
    break;
  case Kind::ControlByte:
    problem = "control byte \\x" + hex + " in a text (write it as \\x" + hex + ")";
    break;
  case Kind::BeyondLatin1:
    problem = "a character beyond Latin-1 (write the byte as \\xHH)";
    break;
  case Kind::NotUtf8:
    problem = "bytes that are not UTF-8";
    break;
  }
  return false;
}

// Times ---------------------------------------------------------------------

namespace {

// n / 1000, a point and n % 1000 in three digits, for n of at least 0: a
// capture writes two on every call, so without the cost of printf.
std::string Thousandths(int64_t n) {
  char text[32];
  char* end = std::to_chars(text, text + sizeof text - 4, n / 1000).ptr;
  const int rest = static_cast<int>(n % 1000);
  *end++ = '.';
  *end++ = static_cast<char>('0' + rest / 100);
  *end++ = static_cast<char>('0' + rest / 10 % 10);
  *end++ = static_cast<char>('0' + rest % 10);
  return std::string(text, end);
}

} // namespace

std::string Seconds(int64_t us) {
  return Thousandths(us > 0 ? (us + 500) / 1000 : 0);
}

std::string Milliseconds(int64_t us) {
  return Thousandths(us > 0 ? us : 0);
}

std::string LocalDateTime(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count());
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  std::tm utc{};
#ifdef _WIN32
  const __time64_t t64 = t;
  if (_localtime64_s(&local, &t64) != 0 || _gmtime64_s(&utc, &t64) != 0)
    return {};
#else
  if (localtime_r(&t, &local) == nullptr || gmtime_r(&t, &utc) == nullptr)
    return {};
#endif
  // The distance from UTC from the two calendars (a strftime "%z" gives a
  // zone's name on some systems).
  const int days = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1)
                                                : local.tm_yday - utc.tm_yday;
  const int offset = ((days * 24 + local.tm_hour - utc.tm_hour) * 60) + local.tm_min - utc.tm_min;
  const int east = offset < 0 ? -offset : offset;
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%c%02d:%02d", date, millis, offset < 0 ? '-' : '+',
                east / 60, east % 60);
  return text;
}

} // namespace recording
