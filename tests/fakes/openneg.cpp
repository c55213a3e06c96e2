// A library whose opening call reports success but hands out no handle.
#include "component/DulmoComand.h"

DULMO_EXPORT int32_t DULMO_STDCALL DulmoComand(int32_t*, const char*, int32_t*, void*, int32_t*,
                                               void*, int32_t*) {
  return 0;
}
