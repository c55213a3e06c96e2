#include "script/Escape.h"

#include "core/Replies.h"

#include "textconv/MyStr.h"
#include "textconv/TextLines.h"

#include <cstdio>
#include <string>

namespace {

std::string Escape(uint8_t byte) {
  return "\\x" + IntToHexStr(byte, 2);
}

// C0, DEL and the C1 controls of Latin-1.
bool IsControl(uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// The 66 code points that Unicode keeps out of text, U+FFFE and U+FFFF
// among them, which XML does not allow either.
bool IsNoncharacter(uint32_t code) {
  return (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
}

// "\u{FFFE}"
std::string EscapeCode(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%04X}", static_cast<unsigned>(code));
  return text;
}

} // namespace

std::string EscapeServerText(const std::string& latin1) {
  // The escapes are ASCII: the text is put into UTF-8 as a whole.
  std::string text;
  text.reserve(latin1.size());
  for (const char c : latin1) {
    const auto byte = static_cast<uint8_t>(c);
    if (IsControl(byte))
      text += Escape(byte);
    else
      text += c;
  }
  return Latin1ToUtf8(text);
}

std::vector<std::string> EscapeLines(const uint8_t* bytes, std::size_t length) {
  std::vector<std::string> lines;
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  for (const std::string_view line : SplitLines(text))
    if (!line.empty())
      lines.push_back(EscapeServerText(std::string(line)));
  return lines;
}

std::string EscapeTextLines(const std::string& latin1) {
  std::string text;
  text.reserve(latin1.size());
  for (const char c : latin1) {
    const auto byte = static_cast<uint8_t>(c);
    if (IsControl(byte) && byte != '\n' && byte != '\t')
      text += Escape(byte);
    else
      text += c;
  }
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return Latin1ToUtf8(text);
}

std::string EscapeUserText(std::string_view source) {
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
      if (IsControl(code))
        text += Escape(static_cast<uint8_t>(code));
      else if (IsNoncharacter(code))
        text += EscapeCode(code);
      else
        text.append(source.substr(i, length));
      i += length;
    } else {
      text += IsControl(byte) ? Escape(byte) : Latin1ToUtf8(std::string(1, source[i]));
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

std::string MarkedHex(const uint8_t* bytes, std::size_t count, const std::vector<bool>& marks) {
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

std::string EscapeQuoted(const uint8_t* bytes, std::size_t count, const std::vector<bool>& marks) {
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

std::string ServerErrorLine(int32_t code, const std::string& message) {
  std::string line = "error" + (code > 0 ? " " + std::to_string(code) : std::string());
  if (message.empty()) {
    // A code alone: what this tool's card-server libraries mean by it.
    if (const std::string meaning = ServerErrorCodeText(code); !meaning.empty())
      return line + " (no text: " + meaning + ")";
  }
  return line + ": " + EscapeServerText(message);
}
