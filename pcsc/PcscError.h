// Failed commands of the PC/SC library and the texts of PC/SC results.
#pragma once

#include <winscard.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pcsc {

// A failed command: code is what the entry point returns (above 0).
class CommandError : public std::runtime_error {
public:
  CommandError(int32_t code, const std::string& text) : std::runtime_error(text), FCode(code) {}
  int32_t Code() const { return FCode; }

private:
  int32_t FCode;
};

constexpr int32_t ErrUsage = 1;   // the command or its arguments
constexpr int32_t ErrPcsc = 2;    // PC/SC said no
constexpr int32_t ErrNoCard = 3;  // no card where one is needed
constexpr int32_t ErrNoReply = 4; // the reply does not fit
constexpr int32_t ErrService = 5; // pcscd is not reachable

// The PC/SC error text with its code, as in "Card was removed. (0x80100069)".
std::string PcscErrorText(LONG rv);

// The service went away or the handle belongs to a daemon that is gone.
inline bool IsServiceLost(LONG rv) {
  return rv == SCARD_E_NO_SERVICE || rv == SCARD_E_SERVICE_STOPPED ||
         rv == SCARD_E_INVALID_HANDLE || rv == SCARD_F_COMM_ERROR;
}

// Throws what doing gave: code, or ErrService when the service is gone.
[[noreturn]] void Fail(int32_t code, const std::string& doing, LONG rv);

inline std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

} // namespace pcsc
