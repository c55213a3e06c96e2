// A loadable library that lacks the DulmoComand entry point.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t DulmoVersion() {
  return 1;
}
