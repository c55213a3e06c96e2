// Failed commands of the PC/SC library and the texts of PC/SC results.
#pragma once

#include "server/kit/CommandError.h"

#include "server/pcsc/Winscard.h"

#include <cstdint>
#include <string>

namespace pcsc {

using serverkit::CommandError;
using serverkit::ErrBadArgument;
using serverkit::ErrCard;
using serverkit::ErrDevice;
using serverkit::ErrInternal;
using serverkit::ErrPcsc;
using serverkit::ErrReplyTooLong;
using serverkit::ErrService;

// The PC/SC error text with its code, as in "Card was removed. (0x80100069)".
std::string PcscErrorText(LONG rv);

// The service went away or the handle belongs to a daemon that is gone.
inline bool IsServiceLost(LONG rv) {
  return rv == SCARD_E_NO_SERVICE || rv == SCARD_E_SERVICE_STOPPED ||
         rv == SCARD_E_INVALID_HANDLE || rv == SCARD_F_COMM_ERROR;
}

// Throws what doing gave: code, or ErrService when the service is gone.
[[noreturn]] void Fail(int32_t code, const std::string& doing, LONG rv);

} // namespace pcsc
