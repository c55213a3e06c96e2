// The commands that the simulated card server knows by itself, in the order
// in which its command tree lists them. A scenario file may add commands of
// its own and give canned answers to every command that is not fixed.
#pragma once

#include "server/kit/Numbers.h"
#include "server/kit/Vocabulary.h"

#include <array>
#include <string_view>

namespace simserver {

// The commands of this library alone; those both libraries answer have the
// kit's numbers (server/kit/Vocabulary.h).
enum Cmd : int {
  CmdSystemInfoVersion = 1,
  CmdSystemSleep,
  CmdSystemNotify,
  CmdCardEcho,
  CmdCardInsert,
  CmdCardRemove,
  CmdCanned, // a command of the scenario file
};

struct BuiltinCommand {
  serverkit::CommandEntry entry;
  bool fixed; // a scenario can neither replace it nor add commands below it
};

inline constexpr std::array<BuiltinCommand, 24> BuiltinCommands = {{
    {serverkit::ComandsEntry, true},
    {serverkit::SystemInfoEntry, false},
    {serverkit::ErrTextEntry, true},
    {{"System,Info,Version", CmdSystemInfoVersion, 0, 0, ""}, false},
    {serverkit::TaskListEntry, false},
    {serverkit::AddHWndMsgEntry, true},
    {serverkit::DelHWndEntry, true},
    {serverkit::DestroyEntry, true},
    {{"System,Sleep", CmdSystemSleep, 1, 1, "<milliseconds>"}, true},
    {{"System,Notify", CmdSystemNotify, 2, 3, "<code>,<lparam>[,<count>]"}, true},
    {serverkit::DeviceListEntry, false},
    {serverkit::DeviceSelectEntry, false},
    {serverkit::DeviceInfoEntry, false},
    {serverkit::DeviceIndexEntry, false},
    {serverkit::DeviceModeEntry, false},
    {serverkit::SearchComPortEntry, false},
    {serverkit::CardInfoEntry, false},
    {serverkit::CardUnlockEntry, false},
    {{"Card,Echo", CmdCardEcho, 0, 0, ""}, false},
    {serverkit::CardApduEntry, false},
    {serverkit::CardApduAutoEntry, false},
    {serverkit::CardTraceEntry, false},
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
