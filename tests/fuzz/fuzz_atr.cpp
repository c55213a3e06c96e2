// The ATR decoder and the list of known cards on any bytes: the first byte
// chooses what the rest is. Decoding never reads outside the bytes, every
// line it gives is printable ASCII, a complete ATR's TCK is what the bytes
// add up to, and a list that any text makes matches any ATR without fault.
#include "explain/Atr.h"
#include "explain/CardList.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void RequireAscii(const std::string& line) {
  for (const char c : line)
    if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) > 0x7E)
      std::abort();
}

void Decode(const uint8_t* data, size_t size) {
  const explain::TAtr atr = explain::DecodeAtr(data, size);
  for (const std::string& line : explain::AtrLines(atr, {3571, false}))
    RequireAscii(line);
  if (atr.tck && !atr.tckValid && atr.problem.find("TCK does not match") == std::string::npos)
    std::abort(); // a wrong TCK is always said
  if (atr.problems.empty() != atr.problem.empty())
    std::abort(); // every problem counts
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t mode = data[0] % 2;
  ++data;
  --size;
  if (mode == 0) {
    Decode(data, size);
    return 0;
  }
  // A list of known cards from the first half, matched against the ATR in
  // the second.
  const size_t half = size / 2;
  const explain::TCardList list =
      explain::TCardList::Parse(std::string(reinterpret_cast<const char*>(data), half));
  const std::vector<std::string> names = list.Match(data + half, size - half);
  if (names.size() > explain::TCardList::MaxLines + 1)
    std::abort(); // the lines, then how many more
  for (const std::string& name : names)
    for (const char c : name)
      if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
        std::abort(); // a name is printed as it is: no control characters
  Decode(data + half, size - half);
  return 0;
}
