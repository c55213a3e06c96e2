#include "server/pcsc/PcscError.h"

#include <cstdio>

namespace pcsc {

std::string PcscErrorText(LONG rv) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rv) & 0xFFFFFFFFUL);
  return std::string(pcsc_stringify_error(rv)) + " (" + code + ")";
}

void Fail(int32_t code, const std::string& doing, LONG rv) {
  if (IsServiceLost(rv))
    code = ErrService;
  throw CommandError(code, doing + ": " + PcscErrorText(rv));
}

} // namespace pcsc
