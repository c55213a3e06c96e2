// The error codes of the project's card-server libraries (the simulated
// server and the one over PC/SC; server/kit/CommandError.h), for a front end
// that gets a code from the library and no text to go with it.
#pragma once

#include <cstdint>
#include <string_view>

namespace explain {

// "no such device or reader"; empty for a code the libraries do not use.
std::string_view ServerErrorMeaning(int32_t code);

} // namespace explain
