// A loadable library that lacks the DulmoComand entry point.
#include "component/DulmoComand.h"

#include <cstdint>

DULMO_EXPORT int32_t DulmoVersion() {
  return 1;
}
