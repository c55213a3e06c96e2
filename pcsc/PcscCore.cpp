/*
 * Turns command text into a table entry with its arguments, decodes an ATR into fields and text
 * lines, and carries a T=0 exchange through to its last status word. The parser and the command
 * tree read the same table and split text by the same rule, so a path shown in the tree is also
 * one the parser finds. A parsed command points into that table, which lives as long as the
 * program. The exchange reaches the card solely through the function it is given, and no state is
 * kept between calls.
 */
#include "pcsc/PcscCore.h"

#include <algorithm>
#include <stdexcept>

namespace pcsc {

namespace {

// Folds ASCII letters alone, so the result does not depend on the locale. The sizes are compared
// first because std::equal reads as many characters of b as a has.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// The fields are views into text, which must outlive them. One empty field at the end is dropped
// and others stay: "Card,Info," gives Card and Info, while "a,,b" gives three fields and "a,,"
// gives "a" and an empty one.
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  if (text.empty())
    return fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(text.substr(start));
      break;
    }
    fields.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  if (!fields.empty() && fields.back().empty())
    fields.pop_back();
  return fields;
}

// Whether fields begin with the fields of path; gives their number.
bool StartsWithPath(const std::vector<std::string_view>& fields, std::string_view path,
                    std::size_t& count) {
  // count is written on success alone; a caller must not read it after false.
  const auto pathFields = SplitFields(path);
  if (pathFields.size() > fields.size())
    return false;
  for (std::size_t i = 0; i < pathFields.size(); ++i)
    if (!SameText(fields[i], pathFields[i]))
      return false;
  count = pathFields.size();
  return true;
}

} // namespace

const std::vector<CommandEntry>& CommandTable() {
  // The order of rows is the order in which the tree shows names, but it does not matter to the
  // parser, which takes the longest path that fits.
  static const std::vector<CommandEntry> table = {
      {"System,Comands", Cmd::SystemComands, 0, 8, "[<path>]"},
      {"System,Info", Cmd::SystemInfo, 0, 0, ""},
      {"System,Info,ErrText", Cmd::SystemInfoErrText, 0, 0, ""},
      {"System,TaskList", Cmd::SystemTaskList, 0, 0, ""},
      {"System,AddHWndMsg", Cmd::SystemAddHWndMsg, 2, 2, "<window>,<message>", false},
      {"System,DelHWnd", Cmd::SystemDelHWnd, 1, 1, "<window>", false},
      {"System,Destroy", Cmd::SystemDestroy, 0, 0, "", false},
      {"Device,List", Cmd::DeviceList, 0, 0, ""},
      {"Device,Select", Cmd::DeviceSelect, 1, 1, "<reader index>|-1"},
      {"Device,Info", Cmd::DeviceInfo, 0, 0, ""},
      {"Device,Info,Index", Cmd::DeviceInfoIndex, 0, 0, ""},
      {"Device,Info,Mode", Cmd::DeviceInfoMode, 0, 0, ""},
      {"Device,SearchComPort", Cmd::DeviceSearchComPort, 1, 1, "<port>"},
      {"Card,Info", Cmd::CardInfo, 0, 0, ""},
      {"Card,Apdu", Cmd::CardApdu, 0, 0, ""},
      {"Card,ApduAuto", Cmd::CardApduAuto, 0, 0, ""},
      {"Card,Reset", Cmd::CardReset, 0, 1, "[warm|cold]"},
      {"Card,Connect", Cmd::CardConnect, 0, 2, "[shared|exclusive|direct[,T0|T1|any]]"},
      {"Card,Disconnect", Cmd::CardDisconnect, 0, 1, "[leave|reset|unpower|eject]"},
      {"Card,Lock", Cmd::CardLock, 0, 0, ""},
      {"Card,Unlock", Cmd::CardUnlock, 0, 0, ""},
  };
  return table;
}

ParsedCommand ParseCommand(std::string_view command) {
  const auto fields = SplitFields(command);
  ParsedCommand parsed;
  std::size_t best = 0;
  for (const auto& entry : CommandTable()) {
    std::size_t count = 0;
    // "System,Info,ErrText" fits the row "System,Info" with 2 fields and its own row with 3, so
    // the longer one wins. "Device,Info,Foo" stays with the 2 fields of "Device,Info", and Foo
    // becomes an argument that the count check below refuses.
    if (StartsWithPath(fields, entry.path, count) && count > best) {
      best = count;
      parsed.entry = &entry;
    }
  }
  const std::string shown(command);
  if (parsed.entry == nullptr)
    throw std::runtime_error("Unknown command \"" + shown +
                             "\"; \"System,Comands,\" lists the commands");
  // Copied into strings, because the fields are views into the caller's command.
  for (std::size_t i = best; i < fields.size(); ++i)
    parsed.args.emplace_back(fields[i]);
  const auto argc = static_cast<int>(parsed.args.size());
  if (argc < parsed.entry->minArgs || argc > parsed.entry->maxArgs) {
    std::string text =
        "Wrong arguments in \"" + shown + "\"; use \"" + std::string(parsed.entry->path) + ",";
    text += parsed.entry->usage.empty() ? std::string("\" without arguments")
                                        : std::string(parsed.entry->usage) + "\"";
    throw std::runtime_error(text);
  }
  return parsed;
}

// A group gives the names below it, and a command with nothing below gives an empty list, which is
// not the same as no value. "Device,Info" is both command and group and gives Index and Mode.
std::optional<std::vector<std::string>> CommandChildren(std::string_view path) {
  const auto fields = SplitFields(path);
  bool known = fields.empty();
  std::vector<std::string> names;
  for (const auto& entry : CommandTable()) {
    if (!entry.listed)
      continue;
    const auto entryFields = SplitFields(entry.path);
    // An entry no longer than path has no name below it, and indexing its fields at that level
    // would run past the end.
    if (entryFields.size() <= fields.size())
      continue;
    std::size_t count = 0;
    if (!StartsWithPath(entryFields, path, count) || count != fields.size())
      continue;
    known = true;
    const std::string name(entryFields[fields.size()]);
    // Several rows can share a name at this level: "System,Info" and "System,Info,ErrText" both
    // give Info, which is shown once.
    if (std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  // Nothing lies below path, so it is known only if it is itself a whole listed command, such as
  // "Card,Apdu".
  if (!known) {
    for (const auto& entry : CommandTable()) {
      std::size_t count = 0;
      if (entry.listed && StartsWithPath(fields, entry.path, count) && count == fields.size())
        known = true;
    }
  }
  if (!known)
    return std::nullopt;
  return names;
}

std::string HexString(const uint8_t* data, std::size_t size) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0)
      text += ' ';
    text += Digits[data[i] >> 4];
    text += Digits[data[i] & 15];
  }
  return text;
}

// On a fault the decoder returns what it has read so far with problem set, so a damaged ATR can
// still be shown. Example: 3B 80 80 01 01 has T0 = 80, so TD1 follows; TD1 = 80 offers T=0 and
// announces TD2; TD2 = 01 offers T=1 and ends the chain. There are no historical bytes, and the
// last 01 is TCK.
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
  // y holds the four presence bits for TAi to TDi. Without a TDi the next y is 0 and the loop
  // ends; a round otherwise uses up at least one byte or returns, so a short ATR cannot keep it
  // going.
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
        // TCK is absent when T=0 is the only protocol offered, or when no TDi names one.
        if (protocol != 0)
          needsTck = true;
      }
    }
    y = nextY;
  }
  const std::size_t k = info.t0 & 0x0F;
  // pos never exceeds the size here, so the subtraction cannot wrap around.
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
    // The XOR runs from T0 to TCK inclusive and leaves out TS; it must come to 0. In the example
    // above, 80 ^ 80 ^ 01 ^ 01 = 0.
    for (std::size_t i = 1; i < pos; ++i)
      check ^= atr[i];
    info.tckValid = check == 0;
    if (!info.tckValid)
      info.problem = "TCK does not match";
  }
  // This text takes the place of a TCK mismatch, which tckValid still records.
  if (pos < atr.size())
    info.problem = std::to_string(atr.size() - pos) + " extra byte(s) after the ATR";
  return info;
}

std::vector<std::string> AtrLines(const Bytes& atr, const std::string& protocol) {
  std::vector<std::string> lines;
  lines.push_back("ATR: " + HexString(atr));
  lines.push_back("Protocol: " + protocol);
  const AtrInfo info = ParseAtr(atr);
  // A shorter ATR has no TS and T0 to show, and the zeros in info would look like real bytes.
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
    // The second character of the name is the interface letter; TDi alone carries a protocol
    // number.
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
  // The length alone tells the cases apart, and command is changed only when the result is true.
  // Example: 00 B0 00 00 00 answered with 6C 0A becomes 00 B0 00 00 0A.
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
  // Extended Le needs 01 00 for 256, since 00 00 would ask for 65536. In the short coding the
  // single byte 00 already means 256.
  const uint8_t leHigh = sw2 == 0 ? 0x01 : 0x00;
  // A zero here marks extended lengths. This test must come before the one for 7 bytes: a short
  // command with Lc = 2 and no Le is also 7 bytes long.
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
  // Zero is no valid extended Lc, and the form without Lc was handled above.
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

// Example: an answer of 61 10 leads to GET RESPONSE with Le = 10, and its 16 bytes and 90 00 make
// a result of 18 bytes. The intermediate 61 10 is left out.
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
    // The 64th answer is returned whatever it says, so the caller may then see 61xx or 6Cxx as the
    // final status.
    if (round + 1 >= MaxRounds || (sw1 != 0x61 && sw1 != 0x6C)) {
      data.insert(data.end(), response.begin(), response.end());
      return data;
    }
    if (sw1 == 0x61) {
      data.insert(data.end(), response.begin(), response.end() - 2);
      // The class byte comes from the caller's APDU, so GET RESPONSE stays on the same logical
      // channel.
      const uint8_t cla = apdu.empty() ? 0x00 : apdu[0];
      // This replaces the command, so a 6Cxx that follows corrects the GET RESPONSE and does not
      // send the original APDU again.
      command = {cla, 0xC0, 0x00, 0x00, sw2};
      continue;
    }
    // 6Cxx: the same command again with Le = xx.
    if (!WithExactLe(command, sw2)) {
      // The length cannot be corrected, so the 6Cxx itself becomes the final status.
      data.insert(data.end(), response.begin(), response.end());
      return data;
    }
  }
}

} // namespace pcsc
