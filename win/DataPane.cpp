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

void TWinPane::ShownLines(const std::function<bool(const std::string& line)>& visit) const {
  // The control numbers its lines after wrapping, so a wrapped line gives
  // its pieces; each is found in the text as read just before.
  const std::string text = Bytes();
  const auto lines = static_cast<int>(::SendMessageA(FEdit, EM_GETLINECOUNT, 0, 0));
  const auto size = static_cast<LRESULT>(text.size());
  std::string line;
  for (int i = 0; i < lines; ++i) {
    const LRESULT start = ::SendMessageA(FEdit, EM_LINEINDEX, static_cast<WPARAM>(i), 0);
    if (start < 0 || start > size)
      return;
    const LRESULT length = ::SendMessageA(FEdit, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
    line.assign(text, static_cast<std::size_t>(start),
                std::min(static_cast<std::size_t>(std::clamp<LRESULT>(length, 0, size - start)),
                         ShortTextMax));
    if (!visit(line))
      return;
  }
}

void TWinPane::SetText(const std::string& text) {
  ::SetWindowTextA(FEdit, WithCrLf(text).c_str());
}
