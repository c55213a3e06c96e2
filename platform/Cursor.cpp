// The cursor hook, through which a host sees every cursor change.
#include "platform/WinApi.h"

namespace {
std::function<void(winapi::CursorShape)>& TheCursorHook() {
  static std::function<void(winapi::CursorShape)> hook;
  return hook;
}
} // namespace

namespace winapi {

void SetCursorHook(std::function<void(CursorShape)> hook) {
  TheCursorHook() = std::move(hook);
}

std::function<void(CursorShape)> CursorHook() {
  return TheCursorHook();
}

void ApplyCursorShape(CursorShape shape) {
  if (TheCursorHook())
    TheCursorHook()(shape);
}

} // namespace winapi
