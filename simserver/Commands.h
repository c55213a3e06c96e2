// The commands that the simulated card server knows by itself, in the order
// in which its command tree lists them. A scenario file may add commands of
// its own and give canned answers to every command that is not fixed.
#pragma once

#include <string_view>

namespace simserver {

enum class Cmd {
  SystemComands,
  SystemInfo,
  SystemInfoErrText,
  SystemInfoVersion,
  SystemTaskList,
  SystemAddHWndMsg,
  SystemDelHWnd,
  SystemDestroy,
  SystemSleep,
  SystemNotify,
  DeviceList,
  DeviceSelect,
  DeviceInfo,
  DeviceInfoIndex,
  DeviceInfoMode,
  DeviceSearchComPort,
  CardInfo,
  CardUnlock,
  CardEcho,
  CardApdu,
  CardInsert,
  CardRemove,
};

struct BuiltinCommand {
  std::string_view path; // fields joined by ',', without a trailing comma
  Cmd id;
  int minArgs;
  int maxArgs;           // -1: the rest of the command, commas included, is one argument
  bool fixed;            // a scenario can neither replace it nor add commands below it
  std::string_view args; // what follows the path, for error texts
  // Shown by System,Comands. The commands a client sends by itself to
  // register its window and to close its connection are accepted but not
  // shown: run by hand from the tree they would break the client's session.
  bool listed = true;
};

inline constexpr BuiltinCommand BuiltinCommands[] = {
    {"System,Comands", Cmd::SystemComands, 0, -1, true, "[<path>]"},
    {"System,Info", Cmd::SystemInfo, 0, 0, false, ""},
    {"System,Info,ErrText", Cmd::SystemInfoErrText, 0, 0, true, ""},
    {"System,Info,Version", Cmd::SystemInfoVersion, 0, 0, false, ""},
    {"System,TaskList", Cmd::SystemTaskList, 0, 0, false, ""},
    {"System,AddHWndMsg", Cmd::SystemAddHWndMsg, 2, 2, true, "<window>,<message>", false},
    {"System,DelHWnd", Cmd::SystemDelHWnd, 1, 1, true, "<window>", false},
    {"System,Destroy", Cmd::SystemDestroy, 0, 0, true, "", false},
    {"System,Sleep", Cmd::SystemSleep, 1, 1, true, "<milliseconds>"},
    {"System,Notify", Cmd::SystemNotify, 2, 3, true, "<code>,<lparam>[,<count>]"},
    {"Device,List", Cmd::DeviceList, 0, 0, false, ""},
    {"Device,Select", Cmd::DeviceSelect, 1, 1, false, "<device>|-1"},
    {"Device,Info", Cmd::DeviceInfo, 0, 0, false, ""},
    {"Device,Info,Index", Cmd::DeviceInfoIndex, 0, 0, false, ""},
    {"Device,Info,Mode", Cmd::DeviceInfoMode, 0, 0, false, ""},
    {"Device,SearchComPort", Cmd::DeviceSearchComPort, 1, 1, false, "<port>"},
    {"Card,Info", Cmd::CardInfo, 0, 0, false, ""},
    {"Card,Unlock", Cmd::CardUnlock, 0, 0, false, ""},
    {"Card,Echo", Cmd::CardEcho, 0, 0, false, ""},
    {"Card,Apdu", Cmd::CardApdu, 0, 0, false, ""},
    {"Card,Insert", Cmd::CardInsert, 0, 2, false, "[<device>[,<ATR hex>]]"},
    {"Card,Remove", Cmd::CardRemove, 0, 1, false, "[<device>]"},
};

// Whether a scenario may not put a command at path: the path is a fixed
// command or lies below one.
constexpr bool IsFixedPath(std::string_view path) {
  for (const auto& command : BuiltinCommands) {
    if (!command.fixed)
      continue;
    if (path == command.path ||
        (path.size() > command.path.size() && path.substr(0, command.path.size()) == command.path &&
         path[command.path.size()] == ','))
      return true;
  }
  return false;
}

} // namespace simserver
