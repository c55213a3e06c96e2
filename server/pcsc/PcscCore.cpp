#include "server/pcsc/PcscCore.h"

#include <stdexcept>

namespace pcsc {

std::span<const serverkit::CommandEntry> CommandTable() {
  static constexpr serverkit::CommandEntry table[] = {
      serverkit::ComandsEntry,
      serverkit::SystemInfoEntry,
      serverkit::ErrTextEntry,
      {DulmoCommandPath(DulmoCmd::Version), CmdVersion, 0, 0, ""},
      serverkit::TaskListEntry,
      serverkit::AddHWndMsgEntry,
      serverkit::DelHWndEntry,
      serverkit::DestroyEntry,
      serverkit::DeviceListEntry,
      serverkit::DeviceSelectEntry,
      serverkit::DeviceInfoEntry,
      serverkit::DeviceIndexEntry,
      serverkit::DeviceModeEntry,
      serverkit::SearchComPortEntry,
      serverkit::CardInfoEntry,
      serverkit::CardApduEntry,
      {"Card,ApduAuto", CmdCardApduAuto, 0, 0, ""},
      {"Card,Reset", CmdCardReset, 0, 1, "[warm|cold]"},
      {"Card,Connect", CmdCardConnect, 0, 2, "[shared|exclusive|direct[,T0|T1|any]]"},
      {"Card,Disconnect", CmdCardDisconnect, 0, 1, "[leave|reset|unpower|eject]"},
      {"Card,Lock", CmdCardLock, 0, 0, ""},
      serverkit::CardUnlockEntry,
  };
  return table;
}

std::string ReaderText(std::string_view utf8) {
  std::string text;
  text.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The length of the character and the smallest code point of that
    // length (a longer form than needed is no UTF-8).
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    static constexpr uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t code = length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    std::size_t n = 1;
    while (n < length && i + n < utf8.size() && (static_cast<uint8_t>(utf8[i + n]) & 0xC0) == 0x80)
      code = code << 6 | (static_cast<uint8_t>(utf8[i + n++]) & 0x3Fu);
    const bool whole = length > 0 && n == length && code >= Smallest[length] && code <= 0x10FFFF &&
                       (code < 0xD800 || code > 0xDFFF);
    if (!whole) {
      text += '?'; // the lead byte; what follows is looked at anew
      ++i;
      continue;
    }
    text += code >= 0xA0 && code <= 0xFF ? static_cast<char>(code) : '?';
    i += length;
  }
  return text;
}

AtrInfo ParseAtr(const Bytes& atr) {
  AtrInfo info;
  if (atr.size() < 2) {
    info.problem = "ATR shorter than TS and T0";
    return info;
  }
  info.ts = atr[0];
  info.t0 = atr[1];
  std::size_t pos = 2;
  uint8_t y = info.t0 >> 4;
  bool needsTck = false;
  static constexpr char Letters[] = {'A', 'B', 'C', 'D'};
  for (int i = 1; y != 0; ++i) {
    uint8_t nextY = 0;
    for (int bit = 0; bit < 4; ++bit) {
      if ((y & (1 << bit)) == 0)
        continue;
      if (pos >= atr.size()) {
        info.problem = "ATR ends inside its interface bytes";
        return info;
      }
      const uint8_t value = atr[pos++];
      info.interfaceBytes.push_back({std::string("T") + Letters[bit] + std::to_string(i), value});
      if (bit == 3) {
        nextY = value >> 4;
        const int protocol = value & 0x0F;
        info.protocols.push_back(protocol);
        if (protocol != 0)
          needsTck = true;
      }
    }
    y = nextY;
  }
  const std::size_t k = info.t0 & 0x0F;
  if (atr.size() - pos < k) {
    info.historical.assign(atr.begin() + static_cast<std::ptrdiff_t>(pos), atr.end());
    info.problem = "ATR ends inside its historical bytes";
    return info;
  }
  info.historical.assign(atr.begin() + static_cast<std::ptrdiff_t>(pos),
                         atr.begin() + static_cast<std::ptrdiff_t>(pos + k));
  pos += k;
  if (needsTck) {
    if (pos >= atr.size()) {
      info.problem = "ATR lacks its check byte TCK";
      return info;
    }
    info.tck = atr[pos++];
    uint8_t check = 0;
    for (std::size_t i = 1; i < pos; ++i)
      check ^= atr[i];
    info.tckValid = check == 0;
    if (!info.tckValid)
      info.problem = "TCK does not match";
  }
  if (pos < atr.size())
    info.problem = std::to_string(atr.size() - pos) + " extra byte(s) after the ATR";
  return info;
}

std::vector<std::string> AtrLines(const Bytes& atr, const std::string& protocol) {
  std::vector<std::string> lines;
  lines.push_back("ATR: " + HexString(atr));
  lines.push_back("Protocol: " + protocol);
  const AtrInfo info = ParseAtr(atr);
  if (atr.size() >= 2) {
    lines.push_back("TS: " + HexString(&info.ts, 1) +
                    (info.ts == 0x3B   ? " (direct convention)"
                     : info.ts == 0x3F ? " (inverse convention)"
                                       : " (unknown convention)"));
    lines.push_back("T0: " + HexString(&info.t0, 1) + " (" + std::to_string(info.t0 & 0x0F) +
                    " historical bytes)");
  }
  for (const auto& b : info.interfaceBytes) {
    std::string line = b.name + ": " + HexString(&b.value, 1);
    if (b.name[1] == 'D')
      line += " (T=" + std::to_string(b.value & 0x0F) + ")";
    lines.push_back(line);
  }
  std::string historical = "Historical bytes: " + HexString(info.historical);
  std::string printable;
  for (const uint8_t c : info.historical)
    printable += (c >= 32 && c < 127) ? static_cast<char>(c) : '.';
  if (!printable.empty())
    historical += " \"" + printable + "\"";
  lines.push_back(historical);
  if (info.tck)
    lines.push_back("TCK: " + HexString(&*info.tck, 1) + (info.tckValid ? " (valid)" : " (wrong)"));
  if (!info.problem.empty())
    lines.push_back("Problem: " + info.problem);
  return lines;
}

namespace {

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

} // namespace

Bytes ExchangeT0Auto(const Bytes& apdu, const Transmit& transmit) {
  constexpr int MaxRounds = 64; // a card that never stops asking is cut off
  Bytes data;
  Bytes command = apdu;
  for (int round = 0;; ++round) {
    Bytes response = transmit(command);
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

} // namespace pcsc
