// dulmo devices and dulmo select: the device choices that the component
// keeps for its host's Config menu, read and chosen as the window's menu
// does.
#include "cli/Actions.h"
#include "cli/Explain.h"
#include "cli/Host.h"
#include "cli/Number.h"
#include "cli/Output.h"
#include "cli/Show.h"
#include "component/DulmoC32.h"
#include "component/DulmoComand.h"
#include "core/Exchange.h"
#include "textconv/TextLines.h"

#include <algorithm>

namespace {

// A COM port the component can search.
constexpr int32_t MaxComPort = 255;

using TKind = TDeviceChoice::TKind;

// The choices as the menu shows them when it opens: the component asks the
// server for the current device and mode first. The COM ports are left
// out: they are searched, not selected.
void PrintChoices(TOutput& out, TSmartCard& card) {
  card.RefreshDeviceChoices();
  for (const TDeviceChoice& choice : card.DeviceChoices()) {
    if (choice.kind == TKind::ComPort)
      continue;
    const bool automatic = choice.kind == TKind::Auto;
    const std::string name = automatic ? "auto" : std::to_string(choice.number);
    if (out.Json()) {
      nlohmann::ordered_json entry = {{"select", name}};
      if (!automatic)
        entry["device"] = choice.number;
      entry["name"] = ShowServerText(choice.caption);
      entry["checked"] = choice.checked;
      out.Object(entry);
    } else {
      out.Line(std::string(choice.checked ? "* " : "  ") + name +
               (automatic ? "" : "  " + ShowServerText(choice.caption)));
    }
  }
}

// The ATR of a "ATR: 3B 02 14 50" line; nothing where there is none.
std::vector<uint8_t> AtrOfLine(const std::string& line) {
  static const std::string Label = "ATR: ";
  if (line.rfind(Label, 0) != 0)
    return {};
  const std::string bytes = HexTextToBytes(line.substr(Label.size()));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// What the server says of the card in the selected device, its lines as
// they come; where they hold an ATR that they do not take apart (no "TS:"
// line), dulmo's own decoding follows.
void PrintCard(TOutput& out, TSmartCard& card) {
  TExchange exchange;
  const std::string command(DulmoCmd::CardInfo);
  const TOutcome info = exchange.Send(card, command, 0);
  if (info.failed) {
    const std::string error = ServerErrorLine(info.code, info.errorText);
    if (out.Json())
      out.Object({{"card", nullptr}, {"error", error}});
    else
      out.Line("card: " + error);
    return;
  }
  std::vector<std::string> lines;
  std::vector<uint8_t> atr;
  bool decoded = false;
  const std::string text = TextLines(info.bytes, static_cast<int32_t>(info.length));
  for (const std::string_view view : SplitLines(text)) {
    if (view.empty())
      continue;
    const std::string line(view);
    if (atr.empty())
      atr = AtrOfLine(line);
    decoded = decoded || line.rfind("TS: ", 0) == 0;
    lines.push_back(ShowServerText(line));
  }
  if (!atr.empty() && !decoded)
    for (std::string& line : AtrDescription(atr))
      lines.push_back(std::move(line));
  if (out.Json()) {
    out.Object({{"card", lines}});
    return;
  }
  out.Line("card in the selected device:");
  for (const std::string& line : lines)
    out.Line("  " + line);
}

} // namespace

int DevicesAction(THost& host, TOutput& out, bool verbose) {
  PrintChoices(out, host.Card());
  if (verbose)
    PrintCard(out, host.Card());
  return ExitOk;
}

bool ParseSelectTarget(const std::vector<std::string>& args, TSelectTarget& target,
                       std::string& error) {
  if (args.size() == 1 && args[0] == "auto") {
    target.kind = TSelectTarget::Kind::Auto;
    return true;
  }
  if (args.size() == 1 && ParseWhole(args[0], target.number) && target.number >= 0) {
    target.kind = TSelectTarget::Kind::Device;
    return true;
  }
  if (args.size() == 2 && args[0] == "com" && ParseWhole(args[1], target.number) &&
      target.number >= 1 && target.number <= MaxComPort) {
    target.kind = TSelectTarget::Kind::ComPort;
    return true;
  }
  error = "select takes a device number, auto, or com and a port from 1 to 255";
  return false;
}

bool SelectTarget(THost& host, const TSelectTarget& target) {
  TSmartCard& card = host.Card();
  TDeviceChoice chosen;
  switch (target.kind) {
  case TSelectTarget::Kind::ComPort:
    // Any port may be searched, also one beyond those the menu offers.
    chosen = {TKind::ComPort, target.number, "", false};
    break;
  case TSelectTarget::Kind::Auto:
    chosen = {TKind::Auto, 0, "", false};
    break;
  case TSelectTarget::Kind::Device: {
    const std::vector<TDeviceChoice> choices = card.DeviceChoices();
    const auto found = std::find_if(choices.begin(), choices.end(), [&](const auto& choice) {
      return choice.kind == TKind::Device && choice.number == target.number;
    });
    if (found == choices.end()) {
      PrintError("no device " + std::to_string(target.number) + " (dulmo devices lists them)");
      return false;
    }
    chosen = *found;
    break;
  }
  }
  card.ChooseDevice(chosen);
  host.Pump();
  return true;
}

int SelectAction(THost& host, TOutput& out, const TSelectTarget& target) {
  if (!SelectTarget(host, target))
    return ExitFailed;
  // The choices as they are now: the device list read again (a search may
  // have added a device).
  host.Card().DeviceList();
  PrintChoices(out, host.Card());
  return ExitOk;
}
