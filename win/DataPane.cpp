// <windows.h> first; this file names nothing of the component.
#include <windows.h>

#include "win/DataPane.h"

#include "textconv/MyStr.h"

#include <algorithm>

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

std::string TWinPane::Bytes() const {
  const int length = ::GetWindowTextLengthA(FEdit);
  std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  const int copied = ::GetWindowTextA(FEdit, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

namespace {

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

} // namespace

void TWinPane::ShownLines(const std::function<bool(const std::string& line)>& visit) const {
  // The control numbers its lines after wrapping, so a wrapped line gives
  // its pieces; each is found in the text as read just before. The control
  // also breaks a word wider than the pane, with nothing between the
  // pieces: those pieces are one line, as a pane that wraps only between
  // words shows it (a break inside a run of hex digits would change the
  // bytes).
  const std::string text = Bytes();
  const auto lines = static_cast<int>(::SendMessageA(FEdit, EM_GETLINECOUNT, 0, 0));
  const auto size = static_cast<LRESULT>(text.size());
  const auto piece = [&](int i, LRESULT& start, LRESULT& end) {
    start = ::SendMessageA(FEdit, EM_LINEINDEX, static_cast<WPARAM>(i), 0);
    if (start < 0 || start > size)
      return false;
    const LRESULT length = ::SendMessageA(FEdit, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
    end = start + std::clamp<LRESULT>(length, 0, size - start);
    return true;
  };
  std::string line;
  LRESULT start = 0;
  LRESULT end = 0;
  bool shown = lines > 0 && piece(0, start, end);
  int i = 1;
  while (shown) {
    LRESULT nextStart = 0;
    LRESULT nextEnd = 0;
    bool next = i < lines && piece(i++, nextStart, nextEnd);
    while (next && nextStart == end && end > start && end < size && !Blank(text[end - 1]) &&
           !Blank(text[end])) {
      end = nextEnd;
      next = i < lines && piece(i++, nextStart, nextEnd);
    }
    line.assign(text, static_cast<std::size_t>(start),
                std::min(static_cast<std::size_t>(end - start), ShortTextMax));
    if (!visit(line))
      return;
    start = nextStart;
    end = nextEnd;
    shown = next;
  }
}

void TWinPane::SetText(const std::string& text) {
  ::SetWindowTextA(FEdit, WithCrLf(text).c_str());
}
