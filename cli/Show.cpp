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

} // namespace

std::string ShowServerText(const std::string& latin1) {
  // The escapes are ASCII: the text is put into UTF-8 as a whole.
  std::string text;
  text.reserve(latin1.size());
  for (const char c : latin1) {
    // char may be signed: without the cast 0x85 would widen to a huge code and miss the C1 range.
    const auto byte = static_cast<uint8_t>(c);
    if (IsControl(byte))
      text += Escape(byte);
    else
      text += c;
  }
  return Latin1ToUtf8(text);
}

std::string ShowUserText(std::string_view source) {
  std::string text;
  text.reserve(source.size());
  for (std::size_t i = 0; i < source.size();) {
    const auto byte = static_cast<uint8_t>(source[i]);
    uint32_t code = 0;
    if (byte < 0x80) {
      if (IsControl(byte) && byte != '\t')
        text += Escape(byte);
      else
        text += source[i];
      ++i;
    } else if (const std::size_t length = Utf8SequenceAt(source, i, code); length > 0) {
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
  // An index past the end counts as unmarked. This allows empty marks, and lets the look at i + 1
  // close a run that reaches the last byte.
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
    // With marks 0 1 1 over 90 6A 82, '[' is written at i = 1 and ']' at i = 2, after the space
    // that separates the groups.
    if (marked && (i == 0 || !Marked(marks, i - 1)))
      text += '[';
    text += IntToHexStr(bytes[i], 2);
    if (marked && !Marked(marks, i + 1))
      text += ']';
  }
  return text;
}

std::string ShowQuoted(const uint8_t* bytes, std::size_t count, const std::vector<bool>& marks) {
  // Built in Latin-1, its escapes and marks ASCII, and put into UTF-8 as a
  // whole.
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
    // Brackets in the data are escaped, so a plain bracket in the result is a mark.
    case '[':
    case ']':
      text += Escape(byte);
      break;
    default:
      if (IsControl(byte))
        text += Escape(byte);
      else
        text += static_cast<char>(byte);
    }
    if (marked && !Marked(marks, i + 1))
      text += ']';
  }
  return Latin1ToUtf8(text + "\"");
}
