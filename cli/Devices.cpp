// dulmo devices [--verbose]: the device choices that the component keeps
// for its host's Config menu, read as the window's menu reads them; with
// --verbose, what the server says of the card in the selected device
// (Card,Info,) and its ATR decoded.
#include "cli/Devices.h"

#include "cli/Command.h"
#include "cli/Explain.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "component/DulmoC32.h"
#include "component/DulmoComand.h"
#include "core/Exchange.h"
#include "script/Escape.h"
#include "textconv/TextLines.h"

#include <CLI/CLI.hpp>

namespace {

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
    lines.push_back(EscapeServerText(line));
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

class TDevicesCommand : public TCommand {
public:
  CLI::App* Add(CLI::App& dulmo) override {
    CLI::App* sub = dulmo.add_subcommand(
        "devices", "List the known devices; * marks the selected one, or auto when the server "
                   "selects by itself");
    sub->add_flag("-v,--verbose", FVerbose,
                  "Also what the server says of the card in the selected device, with its "
                  "ATR decoded");
    return sub;
  }

  TCommandPlan ReadAndCheck(const TCommandContext&) override {
    return TCommandPlan::OnHost([this](THost& host, TOutput& out) {
      PrintDeviceChoices(out, host.Card());
      if (FVerbose)
        PrintCard(out, host.Card());
      return ExitOk;
    });
  }

private:
  bool FVerbose = false;
};

} // namespace

void PrintDeviceChoices(TOutput& out, TSmartCard& card) {
  using TKind = TDeviceChoice::TKind;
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
      entry["name"] = EscapeServerText(choice.caption);
      entry["checked"] = choice.checked;
      out.Object(entry);
    } else {
      out.Line(std::string(choice.checked ? "* " : "  ") + name +
               (automatic ? "" : "  " + EscapeServerText(choice.caption)));
    }
  }
}

std::unique_ptr<TCommand> DevicesCommand() {
  return std::make_unique<TDevicesCommand>();
}
