// HexToBytes and BytesToHex on any line: nothing is written past the 128
// bytes after the offset, and bytes shown by BytesToHex read back the same.
#include "textconv/MyStr.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);

  // Guard bytes around the 128 bytes a line may fill from offset 16.
  constexpr int32_t Offset = 16;
  std::array<uint8_t, Offset + 128 + 16> buffer;
  buffer.fill(0xA5);
  const uint8_t count = HexToBytes(Offset, line, buffer.data());
  if (count > 128)
    std::abort();
  for (int32_t i = 0; i < Offset; ++i)
    if (buffer[i] != 0xA5)
      std::abort();
  for (std::size_t i = Offset + count; i < buffer.size(); ++i)
    if (buffer[i] != 0xA5)
      std::abort();

  // Round trip: any bytes, 8 to a line, come back unchanged.
  for (std::size_t start = 0; start < size; start += HexBytesPerLine) {
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(HexBytesPerLine, size - start));
    const std::string hex = BytesToHex(static_cast<int32_t>(start), n, data);
    if (hex.size() != static_cast<std::size_t>(n) * 3)
      std::abort();
    std::array<uint8_t, HexBytesPerLine> back{};
    if (HexToBytes(0, hex, back.data()) != n || std::memcmp(back.data(), data + start, n) != 0)
      std::abort();
  }
  return 0;
}
