#include "explain/ServerErrors.h"

#include <array>

namespace explain {

namespace {

// Index: the code. The same meanings as the table of codes in the
// libraries' READMEs.
constexpr std::array<std::string_view, 12> Meanings = {
    "",
    "unknown, incomplete or empty command",
    "missing, bad or unexpected argument, or a window not registered",
    "unknown server handle",
    "no such device or reader",
    "no card, or one that is invalid, locked or gone",
    "the simulated server's scenario file is broken",
    "the connection was closed while the command waited",
    "internal failure of the library",
    "the reply does not fit into the reply buffer",
    "the PC/SC service is not reachable",
    "PC/SC refused what was asked",
};

} // namespace

std::string_view ServerErrorMeaning(int32_t code) {
  if (code < 0 || static_cast<std::size_t>(code) >= Meanings.size())
    return {};
  return Meanings[static_cast<std::size_t>(code)];
}

} // namespace explain
