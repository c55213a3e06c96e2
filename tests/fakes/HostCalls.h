// How a fake card-server library reaches into its host program: the
// host's PostMessageA (user32's on Windows; elsewhere the one every program
// of the project exports) and other functions the host program exports.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define FAKE_WINAPI __stdcall
#else
#define FAKE_WINAPI
#endif

using TFakePostMessage = int(FAKE_WINAPI*)(void* wnd, unsigned int msg, uintptr_t wParam,
                                           intptr_t lParam);

// Null where the host has none.
inline TFakePostMessage FakeHostPostMessage() {
#ifdef _WIN32
  return reinterpret_cast<TFakePostMessage>(&::PostMessageA);
#else
  return reinterpret_cast<TFakePostMessage>(dlsym(RTLD_DEFAULT, "PostMessageA"));
#endif
}

// A function that the host program exports, or null.
template <class F> F FakeHostFunction(const char* name) {
#ifdef _WIN32
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA(nullptr), name)));
#else
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
#endif
}
