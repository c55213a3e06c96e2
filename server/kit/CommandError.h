// How a command of a card-server library fails: a CommandError carrying the
// code that DulmoComand returns and the text that "System,Info,ErrText,"
// gives afterwards. Handlers throw it; the entry point catches it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace serverkit {

// The codes of both libraries, one meaning each. The first ones arise in
// both; the rest belong to the library named.
enum ErrorCode : int32_t {
  ErrUnknownCommand = 1, // unknown, incomplete or empty command
  ErrBadArgument = 2,    // missing, bad or unexpected argument; window not registered
  ErrInvalidHandle = 3,  // no open connection has the handle
  ErrDevice = 4,         // no such device or reader, no reader on the port
  ErrCard = 5,           // no card, or one that is invalid, locked or gone
  ErrScenario = 6,       // simulated server: its scenario file is broken
  ErrClosed = 7,         // the connection was closed while the command waited
  ErrInternal = 8,       // out of memory, no thread, no handle left
  ErrReplyTooLong = 9,   // a data reply does not fit into the reply buffer
  ErrService = 10,       // PC/SC: the service is not reachable
  ErrPcsc = 11,          // PC/SC: the service refused what was asked
  ErrNotRecorded = 12,   // simulated server: a replay has no recording of the command
};

class CommandError : public std::runtime_error {
public:
  CommandError(int32_t code, const std::string& text) : std::runtime_error(text), FCode(code) {}
  int32_t Code() const { return FCode; }

private:
  int32_t FCode;
};

} // namespace serverkit
