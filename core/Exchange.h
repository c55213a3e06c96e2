// One command sent to the server through a transfer buffer: the request is
// read from the buffer, the reply written over it, and the outcome carries
// the reply's bytes or the failure with the server's code and text.
#pragma once

#include "core/Outcome.h"

#include <cstdint>
#include <string>
#include <vector>

class TSmartCard;

class TExchange {
public:
  // A zero-filled buffer of CommandTransferSize bytes and the component's slack
  // behind them (TSmartCard::LibrarySlack).
  TExchange();

  // Where the request goes. A conversion may write into the slack (a hex
  // line that crosses the end), but only the first CommandTransferSize bytes are
  // ever sent.
  uint8_t* Buffer() { return FBuffer.data(); }

  // Sends command with the first requestLength bytes of the buffer as its
  // request (cut to 0 .. CommandTransferSize) and a reply capacity of CommandTransferSize.
  // Whatever the component or the library raises is caught into the
  // outcome. The reply stays in the buffer until the next call.
  TOutcome Send(TSmartCard& card, const std::string& command, int32_t requestLength);
  // The same with request copied into the buffer first; a request longer
  // than CommandTransferSize is cut to it.
  TOutcome Send(TSmartCard& card, const std::string& command, const std::vector<uint8_t>& request);

private:
  std::vector<uint8_t> FBuffer;
};

// Inside a catch block: the text (Latin-1) of an exception that a library
// let out.
std::string LibraryExceptionText();
