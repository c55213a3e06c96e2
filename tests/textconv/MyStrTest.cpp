/*
 * Checks the conversions from hex text to bytes, from bytes to hex text, and from numbers to text,
 * mostly with tables of inputs and expected results. HexToBytes stores at an offset in the
 * caller's buffer and returns how many bytes it stored, so a caller adds up the counts to get the
 * next offset. The last test joins both directions, writing random bytes as lines and reading them
 * back.
 */
#include "textconv/MyStr.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Room for the largest line (128 bytes) behind any offset used here, with a
// canary pattern to show which bytes were written.
constexpr std::size_t BufferSize = 512;
// No expected byte in the table of lines has this value, so a position left unwritten cannot pass
// for a stored byte.
constexpr uint8_t Canary = 0xEE;

// GoogleTest finds PrintTo through the argument's type and prints the case's name instead of
// dumping its bytes.
struct HexLineCase {
  const char* name;
  std::string line;
  Bytes expected;
  friend void PrintTo(const HexLineCase& c, std::ostream* out) { *out << c.name; }
};

std::string Repeat(char c, std::size_t n) {
  return std::string(n, c);
}

// What 255 digits '1' give: 127 pairs use up 254 of them, and the last digit stands alone as 0x01,
// 128 bytes in all.
Bytes ElevenTimes127ThenOne() {
  Bytes bytes(127, 0x11);
  bytes.push_back(0x01);
  return bytes;
}

class HexToBytesLines : public testing::TestWithParam<HexLineCase> {};

TEST_P(HexToBytesLines, StoresTheBytesOfOneLine) {
  const HexLineCase& c = GetParam();
  std::array<uint8_t, BufferSize> buffer;
  buffer.fill(Canary);
  // A uint8_t is wide enough for the count: 255 characters hold at most 128 bytes, for example 128
  // single digits with 127 separators between them.
  const uint8_t count = HexToBytes(0, c.line, buffer.data());
  ASSERT_EQ(count, c.expected.size());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + count), c.expected);
  EXPECT_EQ(buffer[count], Canary) << "a byte past the last stored one was written";
}

// Digits pair up from the left within a run, and a leftover digit is a byte by itself: "123 4
// 5A789" gives 12 03, then 04, then 5A 78 09. In "0x1F" the x only separates. The
// control-character case passes its length, 6, because the text contains a zero byte. In the last
// case, reading past 255 characters would pair the final '1' with the '2' and give 0x12 instead of
// 0x01.
INSTANTIATE_TEST_SUITE_P(
    Table, HexToBytesLines,
    testing::Values(
        HexLineCase{"Spaced", "41 42 43", {0x41, 0x42, 0x43}},
        HexLineCase{"Packed", "4A4B4C", {0x4A, 0x4B, 0x4C}},
        HexLineCase{"SingleDigits", "1 2 3", {0x01, 0x02, 0x03}},
        HexLineCase{"LowerCaseOddRun", "abc", {0xAB, 0x0C}}, HexLineCase{"MixedCase", "fF", {0xFF}},
        HexLineCase{"OddRunEndsInSingleDigit", "12345", {0x12, 0x34, 0x05}},
        HexLineCase{"SeveralRuns", "123 4 5A789", {0x12, 0x03, 0x04, 0x5A, 0x78, 0x09}},
        HexLineCase{"PunctuationSeparates", "4-1,4:2", {0x04, 0x01, 0x04, 0x02}},
        HexLineCase{"NoPrefixUnderstood", "0x1F", {0x00, 0x1F}},
        HexLineCase{"LetterPastFSeparates", "G1", {0x01}}, HexLineCase{"Empty", "", {}},
        HexLineCase{"SeparatorsOnly", "  , ,,  ", {}},
        HexLineCase{"SeparatorRunsCountOnce", " ,;41;;\t42 ", {0x41, 0x42}},
        HexLineCase{"HighBytesSeparate",
                    "4\xC1"
                    "2\x80"
                    "3",
                    {0x04, 0x02, 0x03}},
        HexLineCase{"ControlCharactersSeparate", std::string("1\0002\r\n3", 6), {0x01, 0x02, 0x03}},
        HexLineCase{"MaximalLine", Repeat('1', 255), ElevenTimes127ThenOne()},
        HexLineCase{"ReadOnlyUpTo255Characters", Repeat('1', 255) + "23", ElevenTimes127ThenOne()}),
    [](const testing::TestParamInfo<HexLineCase>& info) { return std::string(info.param.name); });

// The result is the number of bytes stored, 2, and not the end position, 12.
TEST(HexToBytes, StoresFromTheOffsetAndLeavesTheRestAlone) {
  std::array<uint8_t, BufferSize> buffer;
  buffer.fill(Canary);
  EXPECT_EQ(HexToBytes(10, "41 42", buffer.data()), 2);
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(buffer[i], Canary) << "position " << i;
  EXPECT_EQ(buffer[10], 0x41);
  EXPECT_EQ(buffer[11], 0x42);
  EXPECT_EQ(buffer[12], Canary);
}

TEST(HexToBytes, LinesReadOneAfterAnotherContinueWhereThePreviousStopped) {
  std::array<uint8_t, BufferSize> buffer{};
  int32_t length = 0;
  // The three lines store 8, 0 and 3 bytes at offsets 0, 8 and 8, so an empty line leaves the
  // position where it was.
  for (const char* line : {"00 01 02 03 04 05 06 07 ", "", "08 09 0A "})
    length += HexToBytes(length, line, buffer.data());
  ASSERT_EQ(length, 11);
  for (int32_t i = 0; i < length; ++i)
    EXPECT_EQ(buffer[static_cast<std::size_t>(i)], i);
}

struct HexDigitCase {
  char c;
  uint8_t value;
};

// The rejected characters include the direct neighbours of each valid range: '/' and ':', '@' and
// 'G', '`' and 'g'. The codes C1 and E1 are 'A' and 'a' with the top bit set, which catches a
// lookup that drops that bit.
TEST(HexDigitValue, DigitsOfEitherCaseAndEverythingElse) {
  const HexDigitCase cases[] = {{'0', 0},   {'9', 9},    {'A', 10},     {'F', 15},
                                {'a', 10},  {'f', 15},   {'G', 255},    {'g', 255},
                                {'/', 255}, {':', 255},  {'@', 255},    {'`', 255},
                                {' ', 255}, {'\0', 255}, {'\xC1', 255}, {'\xE1', 255}};
  for (const HexDigitCase& c : cases)
    EXPECT_EQ(HexDigitValue(c.c), c.value) << "character code " << static_cast<int>(c.c & 0xFF);
}

// Each byte takes three characters, its trailing space included, even at the end of the text. A
// count of zero or less, or a negative offset, gives an empty text.
TEST(BytesToHex, Groups) {
  std::array<uint8_t, 16> source;
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<uint8_t>(i);
  const uint8_t abc[] = {0x41, 0x42, 0x43};
  const uint8_t high[] = {0xFF, 0x80, 0x0A};
  const struct {
    const char* name;
    const uint8_t* source;
    int32_t offset;
    int32_t count;
    std::string expected;
  } cases[] = {
      {"three bytes", abc, 0, 3, "41 42 43 "},
      {"second line of sixteen", source.data(), 8, 8, "08 09 0A 0B 0C 0D 0E 0F "},
      {"upper-case digits", high, 0, 3, "FF 80 0A "},
      {"one byte in the middle", source.data(), 5, 1, "05 "},
      {"count 0", abc, 0, 0, ""},
      {"negative count", abc, 0, -1, ""},
      {"negative offset", source.data(), -1, 2, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BytesToHex(c.offset, c.count, c.source), c.expected) << c.name;
}

// A hundred bytes would need 300 characters; 255 hold exactly 85 groups of three, so the cut falls
// between bytes. The last group starts at 84 * 3 = 252 and shows source[84], which is F4.
TEST(BytesToHex, IsCutAt255CharactersShowing85Bytes) {
  std::array<uint8_t, 100> source;
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<uint8_t>(0xA0 + i);
  const std::string text = BytesToHex(0, 100, source.data());
  ASSERT_EQ(text.size(), 255u);
  EXPECT_EQ(text.substr(0, 6), "A0 A1 ");
  EXPECT_EQ(text.substr(252), BytesToHex(84, 1, source.data())) << "the 85th byte ends the text";
}

// Short values are padded with zeros and long ones keep all their digits: 291 is 123 in hex and
// stays so with a minimum of 2. Zero has no digits of its own, so with a minimum of 0 the text is
// empty.
TEST(IntToHexStr, DigitsIsAMinimum) {
  const struct {
    uint32_t value;
    int32_t digits;
    std::string expected;
  } cases[] = {
      {0, 0, ""},
      {0, 2, "00"},
      {0, 1, "0"},
      {10, 2, "0A"},
      {171, 2, "AB"},
      {291, 2, "123"},
      {16, 0, "10"},
      {0xFFFFFFFFu, 0, "FFFFFFFF"},
      {0x80000000u, 2, "80000000"},
      {18, 4, "0012"},
      {0xDEADBEEFu, 8, "DEADBEEF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IntToHexStr(c.value, c.digits), c.expected) << c.value << " with " << c.digits;
}

// Unlike the hex form, zero with width 0 still gives "0". INT32_MIN is included because its
// magnitude does not fit in an int32_t.
TEST(IntToDecStr, PlainDecimalAndPadding) {
  const struct {
    int32_t value;
    int32_t width;
    std::string expected;
  } cases[] = {
      {0, 0, "0"},
      {7, 0, "7"},
      {-12, 0, "-12"},
      {5, 3, "005"},
      {1234, 2, "1234"},
      {INT32_MIN, 0, "-2147483648"},
      {INT32_MAX, 0, "2147483647"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IntToDecStr(c.value, c.width), c.expected) << c.value << " with width " << c.width;
}

TEST(IntToDecStr, WidthUpTo255) {
  const std::string text = IntToDecStr(1, 255);
  ASSERT_EQ(text.size(), 255u);
  EXPECT_EQ(text, std::string(254, '0') + "1");
}

// Writing bytes in the hex line format and reading the lines back gives the
// bytes again, whatever the bytes and their number.
TEST(HexLineFormat, RoundTripsRandomBytes) {
  // The fixed seed makes every run use the same bytes, so a failing round can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 200; ++round) {
    const auto length = static_cast<int32_t>(random() % 70);
    Bytes bytes(static_cast<std::size_t>(length));
    for (uint8_t& b : bytes)
      b = static_cast<uint8_t>(random());

    std::vector<std::string> lines;
    // Full lines come first, then one shorter line if bytes remain: 20 bytes give lines from
    // offsets 0 and 8 and a last one of 4 bytes from offset 16.
    for (int32_t k = 0; k < length / HexBytesPerLine; ++k)
      lines.push_back(BytesToHex(k * HexBytesPerLine, HexBytesPerLine, bytes.data()));
    if (length % HexBytesPerLine != 0)
      lines.push_back(BytesToHex(length / HexBytesPerLine * HexBytesPerLine,
                                 length % HexBytesPerLine, bytes.data()));
    for (std::size_t k = 0; k < lines.size(); ++k) {
      // A full line is 8 * 3 = 24 characters; for 20 bytes the last line is 3 * 4 = 12.
      const std::size_t expected =
          k + 1 < lines.size() || length % HexBytesPerLine == 0 ? 24 : 3 * (length % 8);
      ASSERT_EQ(lines[k].size(), expected) << "line " << k << " of " << length << " bytes";
    }

    Bytes read(BufferSize, Canary);
    int32_t readLength = 0;
    for (const std::string& line : lines)
      readLength += HexToBytes(readLength, line, read.data());
    ASSERT_EQ(readLength, length);
    // Cuts off the canary tail, so that the comparison covers just the bytes read back.
    read.resize(static_cast<std::size_t>(readLength));
    ASSERT_EQ(read, bytes) << "round " << round;
  }
}

} // namespace
