// The scenario of the simulated card server: its devices and cards at the
// start, the commands that it adds or answers from the file, and the events
// that happen by themselves. README.md describes the file format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace simserver {

constexpr int MaxDevices = 127;          // a device index travels in one signed byte
constexpr int MaxPort = 255;             // a port number travels in one unsigned byte
constexpr uint32_t MaxSearchMs = 10000;  // searchtime
constexpr uint32_t MaxEventMs = 3600000; // at

// What a device says of itself (Device,Info,Attributes, and
// Device,Info,Features,) and how long its card takes for an APDU, as the
// scenario declares them (ReaderFacts.h); what is not declared is not told.
struct ScenarioFacts {
  using Lines = std::vector<std::pair<std::string, std::string>>; // name, value as declared
  Lines attributes;                                               // label, value
  std::optional<Lines> features;   // name, control code; declared but empty: none
  std::optional<Lines> properties; // name, value
  uint32_t apduDelayMs = 0;
};

struct ScenarioDevice {
  int port = 1;     // COM port number, 1 .. MaxPort, one device per port
  std::string name; // the device list shows "<name> on COM<port>"
  bool card = false;
  std::vector<uint8_t> atr; // the card's answer to reset while card is set
  ScenarioFacts facts;
};

// A command that the file adds, or a builtin that it answers instead.
// Paths that differ only in letter case are one command (spelled as first).
struct ScenarioCommand {
  std::string path;      // fields joined by ',', no trailing comma
  std::string reply;     // the reply bytes (reply and replyhex lines, in order)
  bool data = false;     // a replyhex line: raw bytes, which must fit whole
  int32_t errorCode = 0; // above 0: the command fails with this code ...
  std::string errorText; // ... and this text
  int line = 0;          // where the command first appears
};

enum class EventKind { Insert, Remove, Notify };

// Something that happens by itself, atMs milliseconds after the first window
// has been registered on a connection.
struct ScenarioEvent {
  uint32_t atMs = 0;
  EventKind kind = EventKind::Notify;
  int device = 0;           // Insert, Remove; Notify: lParam byte 0
  std::vector<uint8_t> atr; // Insert (empty: the default answer to reset)
  int32_t code = 0;         // Notify: the notification code
  int byte2 = 0;            // Notify: lParam byte 2
  int byte3 = 0;            // Notify: lParam byte 3
};

struct Scenario {
  Scenario(); // the built-in scenario: two readers, a card in the first
  std::vector<ScenarioDevice> devices;
  int selected = -1; // -1: automatic selection
  uint32_t searchMs = 100;
  std::vector<int> noReaderPorts;
  std::vector<ScenarioCommand> commands; // in file order, one per path
  std::vector<ScenarioEvent> events;     // in file order
};

// The answer to reset of the card that the built-in scenario holds.
const std::vector<uint8_t>& DefaultAtr();
// Whether atr is one that a reader accepts (it starts with 3B or 3F and
// holds 2 to 33 bytes).
bool IsValidAtr(const std::vector<uint8_t>& atr);

// Parses a scenario file's text. On success out holds the built-in scenario
// changed by the file and the result is true; otherwise error names the line
// and the problem ("line 3: unknown keyword 'foo'") and out is unspecified.
bool ParseScenario(std::string_view text, Scenario& out, std::string& error);

// A command path: fields of printable characters (no blanks, no commas)
// joined by ',', one trailing comma allowed; out gets it without that comma.
bool ParsePath(std::string_view text, std::string& out);

} // namespace simserver
