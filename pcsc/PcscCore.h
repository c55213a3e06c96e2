// Parts of the PC/SC card-server library that need no PC/SC: the command
// table and its parser, the ATR decoder and the T=0 exchange helper.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pcsc {

using Bytes = std::vector<uint8_t>;

enum class Cmd {
  SystemComands,
  SystemInfo,
  SystemInfoErrText,
  SystemTaskList,
  SystemAddHWndMsg,
  SystemDelHWnd,
  SystemDestroy,
  DeviceList,
  DeviceSelect,
  DeviceInfo,
  DeviceInfoIndex,
  DeviceInfoMode,
  DeviceSearchComPort,
  CardInfo,
  CardApdu,
  CardApduAuto,
  CardReset,
  CardConnect,
  CardDisconnect,
  CardLock,
  CardUnlock,
};

struct CommandEntry {
  std::string_view path; // fields joined by ',', no trailing comma
  Cmd id;
  int minArgs;
  int maxArgs;
  std::string_view usage; // what follows the path, for error texts
  // Shown in the command tree. The commands a client sends by itself to
  // register its window and to end its session are accepted but not shown:
  // run by hand from the tree they would break the client's session.
  bool listed = true;
};

// Every command the library accepts, in the order of its command tree.
const std::vector<CommandEntry>& CommandTable();

struct ParsedCommand {
  const CommandEntry* entry = nullptr;
  std::vector<std::string> args;
};

// Splits a command into fields (a final empty field, the closing comma, is
// dropped) and finds the longest path of the table, compared without regard
// to letter case, that the fields begin with; the fields after it are the
// arguments. Throws std::runtime_error with a text for the user when no
// command matches or the number of arguments is wrong.
ParsedCommand ParseCommand(std::string_view command);

// Names one level below path ("" for the top level), in table order, of
// the listed commands; no value when path names no listed group or command.
std::optional<std::vector<std::string>> CommandChildren(std::string_view path);

// "3B 8A 80" style hex, upper case, blank-separated.
std::string HexString(const uint8_t* data, std::size_t size);
inline std::string HexString(const Bytes& bytes) {
  return HexString(bytes.data(), bytes.size());
}

// Decodes an ATR as ISO/IEC 7816-3 lays it out: TS, T0, the interface bytes
// TAi..TDi, the historical bytes and TCK.
struct AtrInfo {
  uint8_t ts = 0;
  uint8_t t0 = 0;
  struct Interface {
    std::string name; // "TA1", "TD2", ...
    uint8_t value = 0;
  };
  std::vector<Interface> interfaceBytes;
  std::vector<int> protocols; // T=x offered by the TDi bytes, in order
  Bytes historical;
  std::optional<uint8_t> tck;
  bool tckValid = true;
  std::string problem; // empty when the ATR is complete and consistent
};
AtrInfo ParseAtr(const Bytes& atr);

// The lines of "Card,Info," for an ATR and a protocol text.
std::vector<std::string> AtrLines(const Bytes& atr, const std::string& protocol);

// Sends apdu through transmit and follows the T=0 procedure bytes: "61xx"
// fetches the rest with GET RESPONSE (Le = xx) and appends it, "6Cxx" sends
// the command again with Le = xx. Returns the response data followed by
// the last SW1 SW2. transmit returns a response of at least two bytes or
// throws.
using Transmit = std::function<Bytes(const Bytes& command)>;
Bytes ExchangeT0Auto(const Bytes& apdu, const Transmit& transmit);

} // namespace pcsc
