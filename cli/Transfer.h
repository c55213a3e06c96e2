// One command sent to the server through a transfer buffer of the test
// tool's size: the request copied in, the reply read from the same buffer,
// a failure caught with the server's code and text.
#pragma once

#include "cli/Pattern.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class TSmartCard;

struct TSent {
  TOutcome outcome; // its bytes point into the transfer buffer
  // Around the call of the server alone.
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;
  double Ms() const { return std::chrono::duration<double, std::milli>(end - start).count(); }
};

class TTransfer {
public:
  TTransfer();
  // The reply stays in the buffer until the next call.
  TSent Send(TSmartCard& card, const std::string& command, const std::vector<uint8_t>& request);

private:
  std::vector<uint8_t> FBuffer;
};

// Inside a catch block: the text (Latin-1) of an exception that a library
// let out.
std::string LibraryExceptionText();

// "error 17: Card is write protected"; the code only where the server gave
// one (above 0).
std::string ServerErrorLine(int32_t code, const std::string& message);
