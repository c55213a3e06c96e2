/*
 * Turns reply bytes into readable lines and converts 8-bit text to and from UTF-8. The hex and
 * text views first make a string large enough, then let the header's templates fill it through a
 * bare pointer, so the sizes computed here must cover what those writers put out. Utf8ToLatin1
 * relies on Utf8SequenceAt to tell real sequences from stray bytes. The functions share no state.
 */
#include "textconv/TextLines.h"

#include "textconv/MyStr.h"

#include <cstring>

std::size_t HexLinesSize(int32_t length) {
  if (length <= 0)
    return 0;
  // Three characters a byte, and a line break between two lines.
  const auto lines = (static_cast<std::size_t>(length) + HexBytesPerLine - 1) / HexBytesPerLine;
  // The last line gets no break: 9 bytes make 2 lines, so 27 + 2 - 1 = 28 characters.
  // WriteHexLines checks no bounds, so a smaller result would make it write past the string.
  return static_cast<std::size_t>(length) * 3 + lines - 1;
}

std::string HexLines(const uint8_t* bytes, int32_t length) {
  std::string text(HexLinesSize(length), '\0');
  WriteHexLines(bytes, length, text.data());
  return text;
}

int32_t TextLinesEnd(const uint8_t* bytes, int32_t length) {
  if (length <= 0)
    return 0;
  const void* zero = std::memchr(bytes, 0, static_cast<std::size_t>(length));
  return zero != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - bytes) : length;
}

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  EachLine(text, [&lines](std::string_view line) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

std::string TextLines(const uint8_t* bytes, int32_t length) {
  const int32_t end = TextLinesEnd(bytes, length);
  std::string text(static_cast<std::size_t>(end), '\0');
  // A CR LF pair shrinks to one character, so the written text can be shorter than end.
  text.resize(static_cast<std::size_t>(WriteTextLines(bytes, end, text.data()) - text.data()));
  return text;
}

std::string Latin1ToUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      text += c;
    } else {
      // Two bytes reach up to 0xFF: 0xE9 becomes 0xC3 0xA9.
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

std::size_t Utf8SequenceAt(std::string_view text, std::size_t i, uint32_t& code) {
  const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  uint32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size())
    return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // The lead byte alone does not rule out an overlong form: E0 80 80 gives 0, below the minimum
  // 0x800. By now code is already overwritten, so callers must test the returned length first.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

std::string Utf8ToLatin1(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    const std::size_t length =
        static_cast<unsigned char>(text[i]) < 0x80 ? 0 : Utf8SequenceAt(text, i, code);
    // Zero covers both ASCII and a byte that starts no valid sequence; copying one byte keeps the
    // loop advancing.
    if (length == 0) {
      bytes += text[i++];
      continue;
    }
    i += length;
    if (code <= 0xFF)
      bytes += static_cast<char>(code);
    else
      bytes.append(code > 0xFFFF ? 2 : 1, '?');
  }
  return bytes;
}

std::string HexTextToBytes(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() / 2 + 1);
  int pending = 0;
  uint8_t value = 0;
  for (const char c : text) {
    const uint8_t v = HexDigitValue(c);
    if (v < 16) {
      value = pending == 0 ? v : static_cast<uint8_t>(value * 16 + v);
      if (++pending < 2)
        continue;
    } else if (pending == 0) {
      continue;
    }
    // Reached with a full pair or with a separator after a single digit: "A 1B" gives 0x0A, then
    // 0x1B.
    bytes += static_cast<char>(value);
    pending = 0;
  }
  if (pending > 0)
    bytes += static_cast<char>(value);
  return bytes;
}
