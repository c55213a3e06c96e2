#include "server/sim/Scenario.h"

#include "server/sim/Commands.h"
#include "server/sim/ReaderFacts.h"

#include "server/kit/Numbers.h"

#include "recording/Recording.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace simserver {

namespace {

using serverkit::ParseHexBytes;
using serverkit::ParseInt;
using serverkit::ShowText;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Strips carriage returns as well, so a line of a CR LF file loses the one left after the split at
// the line feed. Blanks at the end of a reply line are lost too, unless written as an escape such
// as \x20.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Splits off the first blank-separated word of rest; rest keeps what
// follows, without its leading blanks.
std::string_view NextWord(std::string_view& rest) {
  std::size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end]))
    ++end;
  const std::string_view word = rest.substr(0, end);
  rest = Trim(rest.substr(end));
  return word;
}

std::string Shown(std::string_view word) {
  return ShowText(word, 40);
}

// Text with the escapes \\ \r \n \t \xHH; its other bytes as they are.
bool Unescape(std::string_view text, std::string& out, std::string& problem) {
  using Kind = recording::UnescapeFault::Kind;
  const recording::UnescapeFault fault = recording::Unescape(text, {false, false}, out);
  switch (fault.kind) {
  case Kind::None:
    return true;
  case Kind::LoneBackslash:
    problem = "text ends in a lone backslash";
    return false;
  case Kind::ShortHex:
    problem = "\\x needs two hex digits";
    return false;
  default:
    problem = "unknown escape \\" + Shown(std::string(1, static_cast<char>(fault.byte)));
    return false;
  }
}

class Parser {
public:
  explicit Parser(Scenario& out) : FOut(out) {}

  bool Line(std::string_view line, std::string& problem) {
    line = Trim(line);
    if (line.empty() || line.front() == '#')
      return true;
    std::string_view rest = line;
    const std::string_view keyword = NextWord(rest);
    FProblem.clear();
    bool ok = false;
    if (keyword == "device")
      ok = Device(rest);
    else if (keyword == "nodevices")
      ok = NoArguments(rest) && ClearDevices(false);
    else if (keyword == "card")
      ok = Card(rest);
    else if (keyword == "nocard")
      ok = NoCard(rest);
    else if (keyword == "select")
      ok = Select(rest);
    else if (keyword == "searchtime")
      ok = SearchTime(rest);
    else if (keyword == "noreader")
      ok = NoReader(rest);
    else if (keyword == "command")
      ok = Command(rest);
    else if (keyword == "reply")
      ok = Reply(rest, false);
    else if (keyword == "replyhex")
      ok = Reply(rest, true);
    else if (keyword == "error")
      ok = Error(rest);
    else if (keyword == "at")
      ok = At(rest);
    else if (IsFactKeyword(keyword))
      ok = Fact(keyword, rest);
    else
      FProblem = "unknown keyword '" + Shown(keyword) + "'";
    problem = FProblem;
    return ok;
  }

  void SetLine(int line) { FLine = line; }

private:
  // Returns false in every case, so that a handler can record the problem and fail in one return
  // statement.
  bool Fail(std::string problem) {
    FProblem = std::move(problem);
    return false;
  }

  bool NoArguments(std::string_view rest) {
    return rest.empty() || Fail("unexpected '" + Shown(rest) + "'");
  }

  // Reports an empty word as missing, so callers can pass the result of NextWord unchecked. They
  // choose min and max so that an accepted value fits the narrower type they cast it to.
  bool Number(std::string_view word, const char* what, int64_t min, int64_t max, int64_t& value) {
    if (word.empty())
      return Fail(std::string("missing ") + what);
    if (!ParseInt(word, min, max, value))
      return Fail(std::string("bad ") + what + " '" + Shown(word) + "' (" + std::to_string(min) +
                  " to " + std::to_string(max) + ")");
    return true;
  }

  bool DeviceIndex(std::string_view word, int& device) {
    int64_t value = 0;
    if (!Number(word, "device", 0, MaxDevices - 1, value))
      return false;
    // The first check only applies the fixed limit; this one applies the current list. With the
    // two built-in devices, 2 passes the first and fails here.
    if (value >= static_cast<int64_t>(FOut.devices.size()))
      return Fail("no device " + std::to_string(value) + " (there are " +
                  std::to_string(FOut.devices.size()) + ")");
    device = static_cast<int>(value);
    return true;
  }

  // No text means the default ATR. Otherwise 1 to 33 bytes are taken whatever the first byte is;
  // IsValidAtr is the stricter test.
  bool Atr(std::string_view text, std::vector<uint8_t>& atr) {
    if (text.empty()) {
      atr = DefaultAtr();
      return true;
    }
    if (!ParseHexBytes(text, atr) || atr.empty())
      return Fail("bad ATR '" + Shown(text) + "' (hex bytes)");
    if (atr.size() > 33)
      return Fail("ATR longer than 33 bytes");
    return true;
  }

  bool Path(std::string_view word, std::string& path) {
    if (word.empty())
      return Fail("missing command path");
    if (!ParsePath(word, path))
      return Fail("bad command path '" + Shown(word) + "'");
    // Tested after ParsePath has dropped a trailing comma, so "System,Sleep," is refused like
    // "System,Sleep". Paths below a fixed command are refused too.
    if (IsFixedPath(path))
      return Fail("command " + path + " is built in and cannot be changed");
    return true;
  }

  // Finds the command for a path or appends a new one. The map stores positions, not pointers,
  // since growing the vector may move its elements; the returned reference holds only until the
  // next command is added. try_emplace keeps an existing position, and a new path gets the current
  // size, which is the index of the element appended next.
  ScenarioCommand& CommandAt(const std::string& path) {
    const auto [it, added] =
        FCommandIndex.try_emplace(serverkit::FoldCase(path), FOut.commands.size());
    if (added) {
      FOut.commands.emplace_back();
      FOut.commands.back().path = path;
      FOut.commands.back().line = FLine;
    }
    return FOut.commands[it->second];
  }

  // Drops the devices declared so far: those of the file at nodevices, the
  // built-in ones at the first device line. A device that an event above
  // names cannot go: the event would reach a device that is gone, or
  // another one under the same number.
  bool ClearDevices(bool builtIn) {
    if (FFirstDeviceEvent) {
      const DeviceEvent& event = *FFirstDeviceEvent;
      return Fail(std::string(builtIn ? "the first device line drops the built-in device "
                                      : "nodevices drops device ") +
                  std::to_string(event.device) + ", which the event on line " +
                  std::to_string(event.line) + " names (put the events after the devices)");
    }
    // The selection goes back to automatic because it could name a dropped device. The flag makes
    // later device lines add to the list instead of clearing it again.
    FOut.devices.clear();
    FOut.selected = -1;
    FDevicesDeclared = true;
    return true;
  }

  bool Device(std::string_view rest) {
    int64_t port = 0;
    if (!Number(NextWord(rest), "port", 1, MaxPort, port))
      return false;
    // Only the first device line clears the built-in devices, and not after nodevices, which has
    // already emptied the list.
    if (!FDevicesDeclared && !ClearDevices(true))
      return false;
    if (FOut.devices.size() >= static_cast<std::size_t>(MaxDevices))
      return Fail("more than " + std::to_string(MaxDevices) + " devices");
    for (const auto& device : FOut.devices)
      if (device.port == port)
        return Fail("a device on COM" + std::to_string(port) + " exists already");
    // The cast keeps bytes above 127 acceptable where char is signed; they would otherwise be
    // negative and count as control characters.
    for (const char c : rest)
      if (static_cast<unsigned char>(c) < 32 && c != '\t')
        return Fail("bad device name '" + Shown(rest) + "'");
    ScenarioDevice device;
    device.port = static_cast<int>(port);
    // The size is read before the device is added, so it equals the new device's index: the first
    // one without a name becomes "Reader 0".
    device.name =
        rest.empty() ? "Reader " + std::to_string(FOut.devices.size()) : std::string(rest);
    FOut.devices.push_back(std::move(device));
    return true;
  }

  bool Card(std::string_view rest) {
    int device = 0;
    if (!DeviceIndex(NextWord(rest), device))
      return false;
    std::vector<uint8_t> atr;
    if (!Atr(rest, atr))
      return false;
    FOut.devices[device].card = true;
    FOut.devices[device].atr = std::move(atr);
    return true;
  }

  // What the device says of itself (ReaderFacts.h).
  bool Fact(std::string_view keyword, std::string_view rest) {
    int device = 0;
    return DeviceIndex(NextWord(rest), device) &&
           ParseFact(keyword, rest, FOut.devices[device].facts, FProblem);
  }

  bool NoCard(std::string_view rest) {
    int device = 0;
    if (!DeviceIndex(NextWord(rest), device) || !NoArguments(rest))
      return false;
    FOut.devices[device].card = false;
    FOut.devices[device].atr.clear();
    return true;
  }

  bool Select(std::string_view rest) {
    const std::string_view word = NextWord(rest);
    if (!NoArguments(rest))
      return false;
    if (word == "auto") {
      FOut.selected = -1;
      return true;
    }
    // A missing word also ends up here and is reported as a missing device.
    int device = 0;
    if (!DeviceIndex(word, device))
      return false;
    FOut.selected = device;
    return true;
  }

  bool SearchTime(std::string_view rest) {
    int64_t ms = 0;
    if (!Number(NextWord(rest), "search time", 0, MaxSearchMs, ms) || !NoArguments(rest))
      return false;
    FOut.searchMs = static_cast<uint32_t>(ms);
    return true;
  }

  bool NoReader(std::string_view rest) {
    int64_t port = 0;
    if (!Number(NextWord(rest), "port", 1, MaxPort, port) || !NoArguments(rest))
      return false;
    FOut.noReaderPorts.push_back(static_cast<int>(port));
    return true;
  }

  bool Command(std::string_view rest) {
    std::string path;
    if (!Path(NextWord(rest), path) || !NoArguments(rest))
      return false;
    // Called for its side effect: the command now exists with an empty reply and no error, and a
    // later reply or error line can still fill it.
    CommandAt(path);
    return true;
  }

  bool Reply(std::string_view rest, bool hex) {
    std::string path;
    if (!Path(NextWord(rest), path))
      return false;
    std::string bytes;
    if (hex) {
      std::vector<uint8_t> data;
      if (!ParseHexBytes(rest, data))
        return Fail("bad hex bytes '" + Shown(rest) + "'");
      bytes.assign(data.begin(), data.end());
    } else {
      std::string problem;
      if (!Unescape(rest, bytes, problem))
        return Fail(problem);
      // Each text line brings its own line end, so reply lines with a and b give a, CR LF, b, CR
      // LF. Hex lines add nothing to their bytes.
      bytes += "\r\n";
    }
    ScenarioCommand& command = CommandAt(path);
    if (command.errorCode > 0)
      return Fail("command " + path + " has an error already");
    command.reply += bytes;
    // Once set, this stays set: a single replyhex line marks the whole reply as data, even if text
    // lines follow.
    command.data = command.data || hex;
    return true;
  }

  bool Error(std::string_view rest) {
    std::string path;
    if (!Path(NextWord(rest), path))
      return false;
    int64_t code = 0;
    if (!Number(NextWord(rest), "error code", 1, INT32_MAX, code))
      return false;
    std::string text;
    std::string problem;
    if (!Unescape(rest, text, problem))
      return Fail(problem);
    ScenarioCommand& command = CommandAt(path);
    // A reply line without text has still stored CR LF, so it counts as a reply here. A command
    // line alone stores nothing and does not stand in the way.
    if (command.errorCode > 0 || !command.reply.empty())
      return Fail("command " + path + " has a reply or an error already");
    command.errorCode = static_cast<int32_t>(code);
    // Without a text, code 5 for the path Card,Foo gives "Card,Foo: error 5".
    command.errorText = text.empty() ? path + ": error " + std::to_string(code) : text;
    return true;
  }

  bool At(std::string_view rest) {
    ScenarioEvent event;
    int64_t ms = 0;
    if (!Number(NextWord(rest), "time", 0, MaxEventMs, ms))
      return false;
    event.atMs = static_cast<uint32_t>(ms);
    const std::string_view what = NextWord(rest);
    if (what == "insert") {
      event.kind = EventKind::Insert;
      if (!DeviceIndex(NextWord(rest), event.device) || !Atr(rest, event.atr))
        return false;
    } else if (what == "remove") {
      event.kind = EventKind::Remove;
      if (!DeviceIndex(NextWord(rest), event.device) || !NoArguments(rest))
        return false;
    } else if (what == "notify") {
      event.kind = EventKind::Notify;
      int64_t code = 0;
      int64_t device = 0;
      int64_t byte2 = 0;
      int64_t byte3 = 0;
      if (!Number(NextWord(rest), "notification code", INT32_MIN, INT32_MAX, code))
        return false;
      // The values after the code are optional: NextWord returns an empty word at the end of the
      // line, and the value then stays 0. "at 500 notify 7 1" gives code 7, device 1 and both
      // bytes 0. The device is checked for its range only, not against the device list.
      std::string_view word = NextWord(rest);
      if (!word.empty() && !Number(word, "device", -1, 255, device))
        return false;
      word = NextWord(rest);
      if (!word.empty() && !Number(word, "byte 2", -128, 255, byte2))
        return false;
      word = NextWord(rest);
      if (!word.empty() && !Number(word, "byte 3", -128, 255, byte3))
        return false;
      if (!NoArguments(rest))
        return false;
      event.code = static_cast<int32_t>(code);
      event.device = static_cast<int>(device);
      event.byte2 = static_cast<int>(byte2);
      event.byte3 = static_cast<int>(byte3);
    } else if (what.empty()) {
      return Fail("missing event (insert, remove or notify)");
    } else {
      return Fail("unknown event '" + Shown(what) + "' (insert, remove or notify)");
    }
    // Remembers the first event tied to a listed device, which is enough for ClearDevices to
    // refuse and to name the line. Notify events do not count, as their device need not exist.
    if (event.kind != EventKind::Notify && !FFirstDeviceEvent)
      FFirstDeviceEvent = DeviceEvent{FLine, event.device};
    // Events keep the order of the file and are not sorted by time.
    FOut.events.push_back(std::move(event));
    return true;
  }

  struct DeviceEvent {
    int line;
    int device;
  };

  Scenario& FOut;
  std::optional<DeviceEvent> FFirstDeviceEvent; // the first insert or remove event
  std::unordered_map<std::string, std::size_t> FCommandIndex;
  std::string FProblem;
  // Set by the first device line or nodevices; until then the list is the built-in one.
  bool FDevicesDeclared = false;
  int FLine = 0;
};

} // namespace

Scenario::Scenario() {
  devices.push_back({1, "Reader 0", true, DefaultAtr(), {}});
  devices.push_back({2, "Reader 1", false, {}, {}});
}

const std::vector<uint8_t>& DefaultAtr() {
  // A JCOP card speaking T=1.
  static const std::vector<uint8_t> atr = {0x3B, 0xF8, 0x13, 0x00, 0x00, 0x81, 0x31, 0xFE, 0x45,
                                           0x4A, 0x43, 0x4F, 0x50, 0x76, 0x32, 0x34, 0x31, 0xB7};
  return atr;
}

bool IsValidAtr(const std::vector<uint8_t>& atr) {
  // The length is tested first, so atr[0] is not read from an empty vector.
  return atr.size() >= 2 && atr.size() <= 33 && (atr[0] == 0x3B || atr[0] == 0x3F);
}

bool ParseScenario(std::string_view text, Scenario& out, std::string& error) {
  // Drops whatever the caller's object held, so nothing from an earlier parse survives.
  out = Scenario();
  error.clear();
  Parser parser(out);
  int lineNumber = 0;
  while (!text.empty()) {
    // The last line needs no line feed: end is then npos, substr takes the rest, and text becomes
    // empty. A line feed at the very end adds no extra line to the count.
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    // Checked before the parser sees the line, so a NUL byte is refused in comment lines as well.
    if (line.find('\0') != std::string_view::npos) {
      error = "line " + std::to_string(lineNumber) + ": NUL byte in the text";
      return false;
    }
    parser.SetLine(lineNumber);
    std::string problem;
    if (!parser.Line(line, problem)) {
      error = "line " + std::to_string(lineNumber) + ": " + problem;
      return false;
    }
  }
  return true;
}

// Writes out only on success. "Card,Info," gives "Card,Info", while ",Card", "Card,,Info" and
// "Card,Info,," fail, because each has an empty field once a single trailing comma is gone.
bool ParsePath(std::string_view text, std::string& out) {
  if (!text.empty() && text.back() == ',')
    text.remove_suffix(1);
  if (text.empty())
    return false;
  bool fieldEmpty = true;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == ',') {
      if (fieldEmpty)
        return false;
      fieldEmpty = true;
    } else if (u <= 32 || u == 127) {
      return false;
    } else {
      fieldEmpty = false;
    }
  }
  // A comma still at the end leaves the last field empty, which the loop alone does not catch.
  if (fieldEmpty)
    return false;
  out.assign(text);
  return true;
}

} // namespace simserver
