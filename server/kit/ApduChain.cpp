#include "server/kit/ApduChain.h"

#include "server/kit/Numbers.h"

#include <stdexcept>

namespace serverkit {

namespace {

constexpr int MaxRounds = 64;          // a card that never stops asking is cut off
constexpr std::size_t TraceShown = 64; // bytes of an APDU shown in a trace line

// The command again with Le set to the length a 6Cxx answer names, in the
// command's own coding: one byte for a short APDU, two for an extended one
// (where 6C00 means 256). False when the command's lengths do not add up.
bool WithExactLe(Bytes& command, uint8_t sw2) {
  const std::size_t size = command.size();
  if (size == 4) { // case 1
    command.push_back(sw2);
    return true;
  }
  if (size == 5) { // case 2S
    command[4] = sw2;
    return true;
  }
  if (size < 5)
    return false;
  const uint8_t leHigh = sw2 == 0 ? 0x01 : 0x00;
  if (command[4] != 0) { // short Lc
    const std::size_t lc = command[4];
    if (size == 5 + lc) { // case 3S
      command.push_back(sw2);
      return true;
    }
    if (size == 6 + lc) { // case 4S
      command.back() = sw2;
      return true;
    }
    return false;
  }
  // Extended: 00, then two bytes of Le or of Lc; six bytes are neither.
  if (size < 7)
    return false;
  if (size == 7) { // case 2E
    command[5] = leHigh;
    command[6] = sw2;
    return true;
  }
  const std::size_t lc = (std::size_t{command[5]} << 8) | command[6];
  if (lc == 0)
    return false;
  if (size == 7 + lc) { // case 3E
    command.push_back(leHigh);
    command.push_back(sw2);
    return true;
  }
  if (size == 9 + lc) { // case 4E
    command[size - 2] = leHigh;
    command[size - 1] = sw2;
    return true;
  }
  return false;
}

// transmit, with the exchange kept in trace.
Bytes Send(const Bytes& command, const Transmit& transmit, Trace* trace) {
  if (trace == nullptr)
    return transmit(command);
  trace->push_back({command, {}, false, {}});
  try {
    Bytes response = transmit(command);
    trace->back().response = response;
    trace->back().answered = true;
    return response;
  } catch (const std::exception& e) {
    trace->back().failed = e.what();
    throw;
  } catch (...) {
    trace->back().failed = "the exchange failed";
    throw;
  }
}

std::string Shown(const Bytes& bytes) {
  if (bytes.size() <= TraceShown)
    return HexString(bytes);
  return HexString(bytes.data(), TraceShown) + " ... (" + std::to_string(bytes.size()) + " bytes)";
}

} // namespace

Bytes ExchangeOnce(const Bytes& apdu, const Transmit& transmit, Trace* trace) {
  return Send(apdu, transmit, trace);
}

Bytes ExchangeT0Auto(const Bytes& apdu, const Transmit& transmit, Trace* trace) {
  Bytes data;
  Bytes command = apdu;
  for (int round = 0;; ++round) {
    Bytes response = Send(command, transmit, trace);
    if (response.size() < 2)
      throw std::runtime_error("card answered with fewer than two bytes");
    const uint8_t sw1 = response[response.size() - 2];
    const uint8_t sw2 = response[response.size() - 1];
    if (round + 1 >= MaxRounds || (sw1 != 0x61 && sw1 != 0x6C)) {
      data.insert(data.end(), response.begin(), response.end());
      return data;
    }
    if (sw1 == 0x61) {
      data.insert(data.end(), response.begin(), response.end() - 2);
      const uint8_t cla = apdu.empty() ? 0x00 : apdu[0];
      command = {cla, 0xC0, 0x00, 0x00, sw2};
      continue;
    }
    // 6Cxx: the same command again with Le = xx.
    if (!WithExactLe(command, sw2)) {
      data.insert(data.end(), response.begin(), response.end());
      return data;
    }
  }
}

std::string TraceText(const Trace& trace) {
  std::string text;
  for (const Exchange& exchange : trace) {
    text += "> " + Shown(exchange.command) + "\r\n";
    if (exchange.answered)
      text += "< " + Shown(exchange.response) + "\r\n";
    else
      text += "< no answer: " + ShowText(exchange.failed, 200) + "\r\n";
  }
  return text;
}

} // namespace serverkit
