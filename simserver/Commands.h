// The commands that the simulated card server knows by itself, in the order
// in which its command tree lists them. A scenario file may add commands of
// its own and give canned answers to every command that is not fixed.
#pragma once

#include "serverkit/CommandTree.h"
#include "serverkit/Numbers.h"

#include <array>
#include <string_view>

namespace simserver {

// The commands the library runs itself; the session commands have the
// kit's numbers (serverkit::SessionCommand).
enum Cmd : int {
  CmdSystemInfo = 1,
  CmdSystemInfoVersion,
  CmdSystemTaskList,
  CmdSystemSleep,
  CmdSystemNotify,
  CmdDeviceList,
  CmdDeviceSelect,
  CmdDeviceInfo,
  CmdDeviceInfoIndex,
  CmdDeviceInfoMode,
  CmdDeviceSearchComPort,
  CmdCardInfo,
  CmdCardUnlock,
  CmdCardEcho,
  CmdCardApdu,
  CmdCardInsert,
  CmdCardRemove,
  CmdCanned, // a command of the scenario file
};

struct BuiltinCommand {
  serverkit::CommandEntry entry;
  bool fixed; // a scenario can neither replace it nor add commands below it
};

inline constexpr std::array<BuiltinCommand, 22> BuiltinCommands = {{
    {serverkit::ComandsEntry, true},
    {{"System,Info", CmdSystemInfo, 0, 0, ""}, false},
    {serverkit::ErrTextEntry, true},
    {{"System,Info,Version", CmdSystemInfoVersion, 0, 0, ""}, false},
    {{"System,TaskList", CmdSystemTaskList, 0, 0, ""}, false},
    {serverkit::AddHWndMsgEntry, true},
    {serverkit::DelHWndEntry, true},
    {serverkit::DestroyEntry, true},
    {{"System,Sleep", CmdSystemSleep, 1, 1, "<milliseconds>"}, true},
    {{"System,Notify", CmdSystemNotify, 2, 3, "<code>,<lparam>[,<count>]"}, true},
    {{"Device,List", CmdDeviceList, 0, 0, ""}, false},
    {{"Device,Select", CmdDeviceSelect, 1, 1, "<device>|-1"}, false},
    {{"Device,Info", CmdDeviceInfo, 0, 0, ""}, false},
    {{"Device,Info,Index", CmdDeviceInfoIndex, 0, 0, ""}, false},
    {{"Device,Info,Mode", CmdDeviceInfoMode, 0, 0, ""}, false},
    {{"Device,SearchComPort", CmdDeviceSearchComPort, 1, 1, "<port>"}, false},
    {{"Card,Info", CmdCardInfo, 0, 0, ""}, false},
    {{"Card,Unlock", CmdCardUnlock, 0, 0, ""}, false},
    {{"Card,Echo", CmdCardEcho, 0, 0, ""}, false},
    {{"Card,Apdu", CmdCardApdu, 0, 0, ""}, false},
    {{"Card,Insert", CmdCardInsert, 0, 2, "[<device>[,<ATR hex>]]"}, false},
    {{"Card,Remove", CmdCardRemove, 0, 1, "[<device>]"}, false},
}};

// Whether a scenario may not put a command at path: the path is a fixed
// command or lies below one (names compared without regard to case).
inline bool IsFixedPath(std::string_view path) {
  for (const auto& command : BuiltinCommands) {
    if (!command.fixed)
      continue;
    const std::string_view fixed = command.entry.path;
    if (serverkit::SameName(path, fixed) ||
        (path.size() > fixed.size() && serverkit::SameName(path.substr(0, fixed.size()), fixed) &&
         path[fixed.size()] == ','))
      return true;
  }
  return false;
}

} // namespace simserver
