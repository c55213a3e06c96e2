// Writing the lines of a capture, and its texts.
#include "recording/Capture.h"
#include "recording/CaptureFields.h"
#include "recording/Lines.h"
#include "recording/Recording.h"

#include <cstdio>

namespace recording {

namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 where none
// does.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<uint8_t>(text[i]);
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || i + length > text.size())
    return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80)
      return 0;
  const auto second = static_cast<uint8_t>(text[i + 1]);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0; // overlong, a surrogate, beyond U+10FFFF
  return length;
}

bool HasResult(std::string_view function) {
  return function != "pcsc_stringify_error";
}

void AppendResult(std::string& out, uint32_t result, PcscSystem system) {
  if (result == 0) {
    out += " ok";
    return;
  }
  char code[24];
  std::snprintf(code, sizeof code, " error 0x%08X", static_cast<unsigned>(result));
  out += code;
  if (const char* name = ResultName(result, system)) {
    out += ' ';
    out += name;
  }
}

} // namespace

std::string QuoteCaptureText(std::string_view bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto byte = static_cast<uint8_t>(c);
    switch (c) {
    case '\0':
      out += "\\0";
      continue;
    case '\\':
      out += "\\\\";
      continue;
    case '"':
      out += "\\\"";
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
    default:
      break;
    }
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
      continue;
    }
    if (const std::size_t length = byte >= 0x80 ? Utf8Length(bytes, i) : 0) {
      out.append(bytes.substr(i, length));
      i += length - 1;
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
    out += escape;
  }
  out += '"';
  return out;
}

bool UnquoteCaptureText(std::string_view quoted, std::string& bytes, std::string& problem) {
  bytes.clear();
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    problem = "a text is quoted";
    return false;
  }
  const std::string_view text = quoted.substr(1, quoted.size() - 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
      problem = "a control character in a text (write it as \\xHH)";
      return false;
    }
    if (c == '"') {
      problem = "a quote inside a text (write it as \\\")";
      return false;
    }
    if (c != '\\') {
      bytes += c;
      continue;
    }
    if (++i >= text.size()) {
      problem = "a text ends in a lone backslash";
      return false;
    }
    const char letter = text[i];
    switch (UnescapeOne(text, i, {.quote = true, .latin1 = false, .zero = true}, bytes)) {
    case UnescapeFault::Kind::None:
      break;
    case UnescapeFault::Kind::ShortHex:
      problem = "\\x takes two hex digits";
      return false;
    default:
      problem =
          std::string("unknown escape \\") + letter + " (known: \\0 \\\\ \\\" \\r \\n \\t \\xHH)";
      return false;
    }
  }
  return true;
}

std::string FormatCaptureHeader(const CaptureHeader& header) {
  std::string out = std::string(CaptureFormatName) + " " + std::to_string(CaptureFormatVersion) +
                    "\ntool " + EscapeText(header.tool, false) + "\nstarted " +
                    EscapeText(header.started, false) + "\nsystem " +
                    (header.system == PcscSystem::Windows ? "windows" : "linux") + "\nprogram";
  for (const std::string& word : header.program)
    out += " " + QuoteCaptureText(word);
  out += "\nlibrary " + QuoteCaptureText(header.library) + "\n";
  return out;
}

void AppendArguments(std::string& out, const std::vector<PcscArgument>& arguments,
                     PcscSystem system) {
  for (const PcscArgument& argument : arguments) {
    out += ' ';
    out += FieldName(argument.field);
    out += '=';
    AppendValue(out, argument.field, argument.value, system);
  }
}

void AppendCall(std::string& out, const PcscCall& call, PcscSystem system) {
  out += Seconds(call.atUs);
  if (call.forwarded) {
    out += " forwarded ";
    out += call.function;
    out += '\n';
    return;
  }
  out += " call ";
  out += Milliseconds(call.tookUs);
  out += "ms ";
  out += call.function;
  AppendArguments(out, call.in, system);
  out += " ->";
  if (HasResult(call.function))
    AppendResult(out, call.result, system);
  AppendArguments(out, call.out, system);
  out += '\n';
}

} // namespace recording
