// The exchanges of a card command as both card-server libraries answer
// "Card,ApduAuto,": the T=0 procedure followed by the library (61xx fetched
// with GET RESPONSE, 6Cxx repeated with the Le it names), each exchange
// kept so that "Card,Trace," can tell what went to the card and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace serverkit {

using Bytes = std::vector<uint8_t>;

// One command APDU sent and the response that came back (none when the
// card or the reader failed: failed then holds the reason).
struct Exchange {
  Bytes command;
  Bytes response;
  bool answered = false;
  std::string failed;
};
using Trace = std::vector<Exchange>;

// Sends one command; returns a response of at least two bytes or throws.
using Transmit = std::function<Bytes(const Bytes& command)>;

// Sends apdu through transmit and follows the T=0 procedure bytes: "61xx"
// fetches the rest with GET RESPONSE (Le = xx, the class of apdu) and
// appends it, "6Cxx" sends the command again with Le = xx (one byte for a
// short APDU, two for an extended one, where 6C00 asks for 256). Returns
// the response data followed by the last SW1 SW2; a card that asks more
// than 64 times is answered no more. With a trace, each exchange is
// appended to it, also the one whose transmit threw. Throws what transmit
// throws, and std::runtime_error for an answer without SW1 SW2.
Bytes ExchangeT0Auto(const Bytes& apdu, const Transmit& transmit, Trace* trace = nullptr);

// The one exchange of "Card,Apdu,": the command as given, the trace kept.
Bytes ExchangeOnce(const Bytes& apdu, const Transmit& transmit, Trace* trace = nullptr);

// What "Card,Trace," replies: a line "> " and the command's hex for each
// command sent, "< " and the response's hex for each answer (or "< no
// answer: " and why), CR LF after each; a long APDU shows its first 64
// bytes, then "... (N bytes)".
std::string TraceText(const Trace& trace);

} // namespace serverkit
