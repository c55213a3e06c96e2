// A library whose opening call raises instead of returning.
#include "component/DulmoComand.h"

#include <stdexcept>

DULMO_EXPORT int32_t DULMO_STDCALL DulmoComand(int32_t* serverHandle, const char*, int32_t*, void*,
                                               int32_t*, void*, int32_t*) {
  *serverHandle = 5;
  throw std::runtime_error("server link fault");
}
