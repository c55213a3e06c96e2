// dulmo devices and dulmo select: the device menu that the component keeps
// for its host, read and clicked as the window's Config button does.
#include "cli/Actions.h"
#include "cli/Host.h"
#include "cli/Number.h"
#include "cli/Output.h"
#include "cli/Show.h"
#include "component/DulmoC32.h"
#include "platform/Menus.h"

namespace {

// A COM port the component's menu can offer.
constexpr int32_t MaxComPort = 255;

// Opens the menu as the window's Config button does: the component asks the
// server for the current device and mode and sets the check marks.
TMenuItem& OpenMenu(THost& host) {
  TPopupMenu& menu = host.ConfigMenu();
  menu.Popup(0, 0);
  return *menu.Items();
}

void PrintMenu(TOutput& out, TMenuItem& items) {
  for (int i = 0; i < items.Count(); ++i) {
    const TMenuItem& item = *items.Items(i);
    if (item.IsLine() || item.Tag < 0)
      continue; // separators and the COM ports
    const bool automatic = item.Tag == 0;
    const std::string name = automatic ? "auto" : std::to_string(item.Tag - 1);
    if (out.Json()) {
      nlohmann::ordered_json entry = {{"select", name}};
      if (!automatic)
        entry["device"] = item.Tag - 1;
      entry["name"] = ShowServerText(item.Caption);
      entry["checked"] = item.Checked;
      out.Object(entry);
    } else {
      out.Line(std::string(item.Checked ? "* " : "  ") + name +
               (automatic ? "" : "  " + ShowServerText(item.Caption)));
    }
  }
}

// tag is wider than a menu's tags: a device number one below the largest
// tag still has its own, which matches no entry.
TMenuItem* FindEntry(TMenuItem& items, int64_t tag) {
  for (int i = 0; i < items.Count(); ++i)
    if (!items.Items(i)->IsLine() && items.Items(i)->Tag == tag)
      return items.Items(i);
  return nullptr;
}

} // namespace

int DevicesAction(THost& host, TOutput& out) {
  PrintMenu(out, OpenMenu(host));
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
  int64_t tag = 0;
  if (target.kind == TSelectTarget::Kind::Device) {
    tag = int64_t{target.number} + 1;
  } else if (target.kind == TSelectTarget::Kind::ComPort) {
    tag = -int64_t{target.number};
    if (target.number > card.ConfigMaxPort())
      card.SetConfigMaxPort(target.number); // the menu then offers the port
  }
  TMenuItem* entry = FindEntry(*host.ConfigMenu().Items(), tag);
  if (entry == nullptr) {
    PrintError("no device " + std::to_string(target.number) + " (dulmo devices lists them)");
    return false;
  }
  entry->Click();
  host.Pump();
  return true;
}

int SelectAction(THost& host, TOutput& out, const TSelectTarget& target) {
  if (!SelectTarget(host, target))
    return ExitFailed;
  // The menu as it is now: the device list read again (a search may have
  // added a device) and the menu rebuilt from it.
  TSmartCard& card = host.Card();
  card.DeviceList();
  card.SetConfigPopupMenu(&host.ConfigMenu());
  PrintMenu(out, OpenMenu(host));
  return ExitOk;
}
