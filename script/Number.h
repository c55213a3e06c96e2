// Numbers as the command line and scripts write them.
#pragma once

#include <charconv>
#include <string_view>
#include <system_error>

// A number that is the whole of text, as std::from_chars reads it: no
// blank, no '+', nothing after it. On failure false and value unchanged.
template <class T> bool ParseWhole(std::string_view text, T& value) {
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  return !text.empty() && ec == std::errc() && end == last;
}
