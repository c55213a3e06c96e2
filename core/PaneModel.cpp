#include "core/PaneModel.h"

#include "platform/Finally.h"
#include "textconv/MyStr.h"
#include "textconv/TextLines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace {

// HexToBytes parses a line into this scratch area when the pane counts.
constexpr int32_t HexScratchSize = 201;

} // namespace

TPaneModel::TPaneModel(TPaneView& view, bool& hex, int32_t textBufferSize)
    : FView(view), FHex(hex), FTextBufferSize(textBufferSize) {}

bool TPaneModel::Changed() {
  if (FQuiet)
    return false;
  FCountValid = false;
  FBytesKept = false;
  return true;
}

void TPaneModel::SetQuietly(const std::string& text) {
  FQuiet = true;
  Finally loud([this] { FQuiet = false; });
  FCountValid = false;
  FView.SetText(text);
}

bool TPaneModel::SwitchToHex() {
  if (FHex)
    return false;
  FHex = true; // before the pane changes: its recount already reads hex
  FCountValid = false;
  std::string lines;
  if (FBytesKept) {
    // All the bytes, also what their text view ends before.
    lines = HexLines(FShownBytes.data(), static_cast<int32_t>(FShownBytes.size()));
  } else {
    const std::string bytes = FView.Bytes();
    lines = HexLines(reinterpret_cast<const uint8_t*>(bytes.data()),
                     static_cast<int32_t>(bytes.size()));
  }
  if (lines.empty())
    return false; // an empty pane gets no line, and so no recount
  SetQuietly(lines);
  return true;
}

bool TPaneModel::SwitchToText() {
  if (!FHex)
    return false;
  FHex = false;
  FCountValid = false;
  // The text ends at the first zero byte, which must lie within the
  // buffer: at most FTextBufferSize - 1 bytes come back. Bytes still shown
  // unedited read the same from themselves.
  const int32_t room = FTextBufferSize - 1;
  std::string text;
  if (FBytesKept) {
    text = TextLines(FShownBytes.data(), std::min(static_cast<int32_t>(FShownBytes.size()), room));
  } else {
    std::vector<uint8_t> buffer(static_cast<std::size_t>(FTextBufferSize) + HexLineRoom, 0);
    const int32_t read = ReadHexLines(buffer.data(), room);
    text = TextLines(buffer.data(), std::min(room, read));
  }
  SetQuietly(text);
  return true;
}

int32_t TPaneModel::ReadHexLines(uint8_t* dest, int32_t limit) const {
  int32_t offset = 0;
  if (limit <= 0)
    return 0;
  FView.ShownLines([&](const std::string& line) {
    offset += HexToBytes(offset, line, dest);
    return offset < limit;
  });
  return offset;
}

int32_t TPaneModel::ReadBytes(uint8_t* dest, int32_t capacity) const {
  if (!FHex) {
    const std::string text = FView.Bytes();
    const auto copied =
        std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::max(capacity - 1, 0)));
    std::memcpy(dest, text.data(), copied);
    return static_cast<int32_t>(copied);
  }
  return std::min(capacity, ReadHexLines(dest, capacity));
}

void TPaneModel::ShowBytes(const uint8_t* bytes, int32_t length) {
  length = std::max(length, 0);
  FShownBytes.assign(bytes, bytes + length);
  SetQuietly(FHex ? HexLines(bytes, length) : TextLines(bytes, length));
  FBytesKept = true;
}

int32_t TPaneModel::Recount() {
  if (FHex) {
    std::array<uint8_t, HexScratchSize> scratch{};
    int32_t count = 0;
    FView.ShownLines([&](const std::string& line) {
      count += HexToBytes(0, line, scratch.data());
      return true;
    });
    FCount = count;
  } else {
    FCount = FView.TextLength();
  }
  FCountValid = true;
  return FCount;
}
