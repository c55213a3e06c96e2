// A check of the messages waiting for the calling thread, for GoogleTest:
// the stand-in queue counts them, the system queue of Windows only tells
// whether any waits.
#pragma once

#include "platform/WinApi.h"

#include <gtest/gtest.h>

#include <cstddef>

// Whether any message waits; delivers nothing.
inline bool AnyMessageWaiting() {
#ifdef _WIN32
  return PumpMessages(0);
#else
  return WaitingMessageCount() > 0;
#endif
}

inline testing::AssertionResult MessagesWaiting(std::size_t count) {
#ifdef _WIN32
  const bool any = AnyMessageWaiting();
  if (any == (count > 0))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << (any ? "messages wait" : "no message waits");
#else
  const std::size_t waiting = WaitingMessageCount();
  if (waiting == count)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << waiting << " messages wait";
#endif
}
