// What one command through the transfer buffer gave: the reply bytes, or
// the failure with the server's code and text, and when the call ran.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

// The request and reply buffer of a command, in bytes: what the window's
// Execute and dulmo's exec and run send at most and take back at most.
constexpr int32_t CommandTransferSize = 32000;

struct TOutcome {
  bool failed = false;
  int32_t code = 0;               // the server's error code; 0 when none is known
  std::string errorText;          // the server's error text (Latin-1)
  const uint8_t* bytes = nullptr; // the reply, in the transfer buffer
  std::size_t length = 0;
  // The failure as it was raised, for a front end that reports it as such.
  std::exception_ptr error;
  // Around the call of the server alone.
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;
  double Ms() const { return std::chrono::duration<double, std::milli>(end - start).count(); }
};
