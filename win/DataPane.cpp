// <windows.h> first; this file names nothing of the component.
#include <windows.h>

#include "win/DataPane.h"

#include "platform/Finally.h"
#include "textconv/MyStr.h"
#include "textconv/TextLines.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// HexToBytes stores at most this many bytes from the offset it is given.
constexpr int32_t HexLineRoom = 128;
// HexToBytes parses a line into this scratch area when the pane counts.
constexpr int32_t HexScratchSize = 201;

// Calls visit(start, length) for each line of text as the edit control
// shows it, until visit returns false. The control numbers its lines after
// wrapping, so a wrapped line gives its pieces; text is the control's text
// as read just before.
template <class F> void ForEachShownLine(HWND edit, const std::string& text, F visit) {
  const auto lines = static_cast<int>(::SendMessageA(edit, EM_GETLINECOUNT, 0, 0));
  const auto size = static_cast<LRESULT>(text.size());
  for (int i = 0; i < lines; ++i) {
    const LRESULT start = ::SendMessageA(edit, EM_LINEINDEX, static_cast<WPARAM>(i), 0);
    if (start < 0 || start > size)
      return;
    const LRESULT length = ::SendMessageA(edit, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
    if (!visit(static_cast<std::size_t>(start),
               static_cast<std::size_t>(std::clamp<LRESULT>(length, 0, size - start))))
      return;
  }
}

// A line of the pane as a short text: its first 255 characters.
void ShortLineInto(const std::string& text, std::size_t start, std::size_t length,
                   std::string& line) {
  line.assign(text, start, std::min(length, ShortTextMax));
}

// The pane's hex lines read into dest from offset 0 until limit bytes are
// there (dest holds the 128 bytes that the last line may store behind the
// limit). Returns the offset reached, which may cross the limit.
int32_t ReadHexLines(HWND edit, const std::string& text, uint8_t* dest, int32_t limit) {
  int32_t offset = 0;
  if (limit <= 0)
    return 0;
  std::string line;
  ForEachShownLine(edit, text, [&](std::size_t start, std::size_t length) {
    ShortLineInto(text, start, length, line);
    offset += HexToBytes(offset, line, dest);
    return offset < limit;
  });
  return offset;
}

} // namespace

std::string WithCrLf(const std::string& text) {
  std::string result;
  result.reserve(text.size() +
                 static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  for (const char c : text) {
    if (c == '\n')
      result += '\r';
    result += c;
  }
  return result;
}

TWinPane::TWinPane(TWinHandle edit, bool& hex, int32_t textBufferSize)
    : FEdit(edit), FHex(hex), FTextBufferSize(textBufferSize) {}

std::string TWinPane::Text() const {
  const int length = ::GetWindowTextLengthA(FEdit);
  std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  const int copied = ::GetWindowTextA(FEdit, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

void TWinPane::Edited() {
  FCountValid = false;
  FBytesKept = false;
}

void TWinPane::SetQuietly(const std::string& text) {
  FQuiet = true;
  Finally loud([this] { FQuiet = false; });
  FCountValid = false;
  ::SetWindowTextA(FEdit, text.c_str());
}

bool TWinPane::SwitchToHex() {
  if (FHex)
    return false;
  FHex = true; // before the pane changes: its recount already reads hex
  FCountValid = false;
  std::string lines;
  if (FBytesKept) {
    // All the bytes, also what their text view ends before.
    lines = HexLines(FShownBytes.data(), static_cast<int32_t>(FShownBytes.size()));
  } else {
    const std::string text = Text();
    lines =
        HexLines(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  }
  if (lines.empty())
    return false; // an empty pane gets no line, and so no recount
  SetQuietly(WithCrLf(lines));
  return true;
}

bool TWinPane::SwitchToText() {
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
    const int32_t read = ReadHexLines(FEdit, Text(), buffer.data(), room);
    text = TextLines(buffer.data(), std::min(room, read));
  }
  SetQuietly(WithCrLf(text));
  return true;
}

int32_t TWinPane::ReadBytes(uint8_t* dest, int32_t capacity) const {
  const std::string text = Text();
  if (!FHex) {
    const auto copied =
        std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::max(capacity - 1, 0)));
    std::memcpy(dest, text.data(), copied);
    return static_cast<int32_t>(copied);
  }
  return std::min(capacity, ReadHexLines(FEdit, text, dest, capacity));
}

void TWinPane::ShowBytes(const uint8_t* bytes, int32_t length) {
  length = std::max(length, 0);
  FShownBytes.assign(bytes, bytes + length);
  SetQuietly(WithCrLf(FHex ? HexLines(bytes, length) : TextLines(bytes, length)));
  FBytesKept = true;
}

int32_t TWinPane::Recount() {
  const std::string text = Text();
  if (FHex) {
    std::array<uint8_t, HexScratchSize> scratch{};
    std::string line;
    int32_t count = 0;
    ForEachShownLine(FEdit, text, [&](std::size_t start, std::size_t length) {
      ShortLineInto(text, start, length, line);
      count += HexToBytes(0, line, scratch.data());
      return true;
    });
    FCount = count;
  } else {
    FCount = static_cast<int32_t>(text.size());
  }
  FCountValid = true;
  return FCount;
}
