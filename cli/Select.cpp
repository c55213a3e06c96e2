// dulmo select N | auto | com P: a device chosen among the component's
// device choices as the window's Config menu chooses it.
#include "cli/Select.h"

#include "cli/Command.h"
#include "cli/Devices.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "component/DulmoC32.h"
#include "script/Number.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace {

// A COM port the component can search.
constexpr int32_t MaxComPort = 255;

using TKind = TDeviceChoice::TKind;

const char* const SelectFooter =
    R"(The choice belongs to this dulmo's connection to the server and ends
with it: a later dulmo starts with the server's own choice. To select and
run in one call, put --device before the command:
  dulmo --device 1 exec Card,Apdu, 00 A4 00 0C 02 3F 00
  dulmo --device 1 run test.dls
or select in the script itself with the server's command Device,Select,1.)";

class TSelectCommand : public TCommand {
public:
  CLI::App* Add(CLI::App& dulmo) override {
    CLI::App* sub =
        dulmo.add_subcommand("select", "Select device N, automatic selection, or search a COM "
                                       "port for a reader, as the Config menu does");
    sub->add_option("target", FArgs, "N | auto | com P")->required()->expected(1, 2);
    sub->footer(SelectFooter);
    return sub;
  }

  TCommandPlan ReadAndCheck(const TCommandContext&) override {
    std::string error;
    if (!ParseSelectTarget(FArgs, FTarget, error))
      return UsageError(error);
    return TCommandPlan::OnHost([this](THost& host, TOutput& out) {
      if (!SelectTarget(host, FTarget))
        return static_cast<int>(ExitFailed);
      // The choices as they are now: the device list read again (a search
      // may have added a device).
      host.Card().DeviceList();
      PrintDeviceChoices(out, host.Card());
      return static_cast<int>(ExitOk);
    });
  }

private:
  std::vector<std::string> FArgs;
  TSelectTarget FTarget;
};

} // namespace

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

std::unique_ptr<TCommand> SelectCommand() {
  return std::make_unique<TSelectCommand>();
}
