// A library whose opening call fails with code 18 although it writes a handle.
#include "component/DulmoComand.h"

DULMO_EXPORT int32_t DULMO_STDCALL DulmoComand(int32_t* serverHandle, const char*, int32_t*, void*,
                                               int32_t*, void*, int32_t*) {
  *serverHandle = 5;
  return 18;
}
