// Control interface of the recording card-server library (fakes/recording).
// A test loads that library itself (LoadLibraryA) so that the records
// outlive the component's FreeLibrary, then reaches these functions with
// GetProcAddress.
#pragma once

#include <cstdint>

// One call of DulmoComand as the library saw it on entry.
struct FakeCallInfo {
  static constexpr int32_t TextMax = 1024;
  int32_t handle;        // *serverHandle on entry
  int32_t commandNull;   // command address was null
  int32_t commandLength; // *commandLength on entry
  char command[TextMax]; // the first commandLength characters, zero-terminated
  int32_t requestNull;
  int32_t requestLength;
  uint8_t request[TextMax]; // the first requestLength bytes
  int32_t replyNull;
  int32_t replyCapacity; // *replyLength on entry
  int32_t sameBuffer;    // request and reply at the same address
  int32_t windowAlive;   // for "System,DelHWnd,": PostMessageA accepted a probe; else -1
};

// Reported length that stands for "as many bytes as were written".
constexpr int32_t FakeLengthAsWritten = INT32_MIN;
// Result that makes the library throw std::runtime_error("library fault").
constexpr int32_t FakeResultThrow = INT32_MAX;
// Message number of the probe posted on "System,DelHWnd,".
constexpr unsigned int FakeProbeMessage = 0x0400 + 1;

extern "C" {
// Forgets every call, every scripted reply and the registered window; the
// opening call then succeeds with handle 77.
using TFakeReset = void (*)();
// Result and handle of the opening call.
using TFakeSetOpen = void (*)(int32_t result, int32_t handle);
// Answers the commands that start with prefix (the longest matching prefix
// wins, then the latest): writes min(len, capacity) bytes, reports
// reportedLength (or the written count for FakeLengthAsWritten) and returns
// result. Unscripted commands write nothing, report 0 and return 0.
using TFakeSetReply = void (*)(const char* prefix, const void* bytes, int32_t len, int32_t result,
                               int32_t reportedLength);
using TFakeCallCount = int32_t (*)();
// Copies call i into info; false when there is no such call.
using TFakeCall = int32_t (*)(int32_t index, FakeCallInfo* info);
// Posts msg with wParam and lParam to the window of the last
// "System,AddHWndMsg,<wnd>,<msg>" through the host's PostMessageA. Returns
// its result, or -1 when no window is registered.
using TFakeNotify = int32_t (*)(uintptr_t wParam, intptr_t lParam);
}

// A host program that defines this function (and exports it) is called by
// the recording library at the start of every call, after it was recorded.
extern "C" void DulmoFakeCommandHook(const char* command, int32_t commandLength);
