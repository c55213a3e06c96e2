#include "cli/Show.h"

#include "textconv/MyStr.h"
#include "textconv/TextLines.h"

namespace {

std::string Escape(uint8_t byte) {
  return "\\x" + IntToHexStr(byte, 2);
}

bool IsControl(uint8_t byte) {
  return byte < 0x20 || byte == 0x7F;
}

// Length of the valid UTF-8 sequence that starts at text[i], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto at = [&text](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = at(i);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  if (length == 0 || i + length > text.size())
    return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((at(i + k) & 0xC0) != 0x80)
      return 0;
  // Overlong forms, surrogates and code points above U+10FFFF.
  const uint8_t second = at(i + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

} // namespace

std::string ShowServerText(const std::string& latin1) {
  std::string text;
  text.reserve(latin1.size());
  for (const char c : latin1) {
    const auto byte = static_cast<uint8_t>(c);
    if (IsControl(byte))
      text += Escape(byte);
    else
      text += Latin1ToUtf8(std::string(1, c));
  }
  return text;
}

std::string ShowUserText(std::string_view source) {
  std::string text;
  text.reserve(source.size());
  for (std::size_t i = 0; i < source.size();) {
    const auto byte = static_cast<uint8_t>(source[i]);
    if (byte < 0x80) {
      if (IsControl(byte) && byte != '\t')
        text += Escape(byte);
      else
        text += source[i];
      ++i;
    } else if (const std::size_t length = Utf8Length(source, i); length > 0) {
      text.append(source.substr(i, length));
      i += length;
    } else {
      text += Latin1ToUtf8(std::string(1, source[i]));
      ++i;
    }
  }
  return text;
}

namespace {

bool Marked(const std::vector<bool>& marks, std::size_t i) {
  return i < marks.size() && marks[i];
}

} // namespace

std::string ShowHex(const uint8_t* bytes, std::size_t count, const std::vector<bool>& marks) {
  std::string text;
  text.reserve(count * 3 + 8);
  for (std::size_t i = 0; i < count; ++i) {
    const bool marked = Marked(marks, i);
    if (i > 0)
      text += ' ';
    if (marked && (i == 0 || !Marked(marks, i - 1)))
      text += '[';
    text += IntToHexStr(bytes[i], 2);
    if (marked && !Marked(marks, i + 1))
      text += ']';
  }
  return text;
}

std::string ShowQuoted(const uint8_t* bytes, std::size_t count, const std::vector<bool>& marks) {
  std::string text = "\"";
  for (std::size_t i = 0; i < count; ++i) {
    const bool marked = Marked(marks, i);
    if (marked && (i == 0 || !Marked(marks, i - 1)))
      text += '[';
    const uint8_t byte = bytes[i];
    switch (byte) {
    case '\r':
      text += "\\r";
      break;
    case '\n':
      text += "\\n";
      break;
    case '\t':
      text += "\\t";
      break;
    case '\\':
      text += "\\\\";
      break;
    case '"':
      text += "\\\"";
      break;
    case '[':
    case ']':
      text += Escape(byte);
      break;
    default:
      if (IsControl(byte))
        text += Escape(byte);
      else
        text += Latin1ToUtf8(std::string(1, static_cast<char>(byte)));
    }
    if (marked && !Marked(marks, i + 1))
      text += ']';
  }
  return text + "\"";
}
