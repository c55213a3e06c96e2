// The commands that the simulated card server knows by itself, in the order
// in which its command tree lists them. A scenario file may add commands of
// its own and give canned answers to every command that is not fixed.
#pragma once

#include "server/kit/CommandError.h"
#include "server/kit/Numbers.h"
#include "server/kit/Vocabulary.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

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
  CmdCardReset,
  CmdCanned, // a command of the scenario file
};

// The reset of the card, with the words the PC/SC library takes; both reset
// the simulated card alike.
inline constexpr std::string_view CardResetPath = "Card,Reset";

struct BuiltinCommand {
  serverkit::CommandEntry entry;
  bool fixed; // a scenario can neither replace it nor add commands below it
};

inline constexpr std::array<BuiltinCommand, 27> BuiltinCommands = {{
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
    {serverkit::DeviceAttributesEntry, false},
    {serverkit::DeviceFeaturesEntry, false},
    {serverkit::SearchComPortEntry, false},
    {serverkit::CardInfoEntry, false},
    {serverkit::CardUnlockEntry, false},
    {{"Card,Echo", CmdCardEcho, 0, 0, ""}, false},
    {serverkit::CardApduEntry, false},
    {serverkit::CardApduAutoEntry, false},
    {serverkit::CardTraceEntry, false},
    {{CardResetPath, CmdCardReset, 0, 1, "[warm|cold]"}, false},
    {{"Card,Insert", CmdCardInsert, 0, 2, "[<device>[,<ATR hex>]]"}, false},
    {{"Card,Remove", CmdCardRemove, 0, 1, "[<device>]"}, false},
}};

// Card,Reset's argument: none (or empty), "warm" or "cold"; throws
// CommandError for another.
inline void CheckResetArgument(const std::vector<std::string_view>& args) {
  if (args.empty() || args[0].empty() || args[0] == "warm" || args[0] == "cold")
    return;
  throw serverkit::CommandError(serverkit::ErrBadArgument,
                                std::string(CardResetPath) + ": bad reset " +
                                    serverkit::ShowArgument(args[0]) + " (warm or cold)");
}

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
