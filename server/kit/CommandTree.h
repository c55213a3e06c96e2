// The commands of a card-server library as a tree of names, and the router
// that finds the command in "Group,Command,args".
//
// A command is fields separated by ','. Its path is the longest run of
// leading fields that names a place in the tree, groups included; names
// are compared without regard to letter case. The fields after the path
// are the arguments. One closing ',' ends the command and is no argument;
// any other empty field is an empty argument ("Card,Echo,," has one). An
// empty field never names a place.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace serverkit {

// maxArgs of a command whose arguments are the rest of the command, commas
// included, as one argument (none when the rest is empty).
constexpr int RestOfCommand = -1;

struct CommandEntry {
  std::string_view path; // names joined by ',', without a closing ','
  int id;                // the library's own number for the command
  int minArgs;
  int maxArgs;            // or RestOfCommand
  std::string_view usage; // what follows the path, for error texts
  // Listed by "System,Comands,". The commands a client sends by itself to
  // register its window and to close its connection are accepted but not
  // listed: run by hand from a command tree they would break its session.
  bool listed = true;
};

// Where a command leads. The views point into the command.
struct Route {
  std::string_view command;
  const CommandEntry* entry = nullptr; // the command at path; null: none
  std::string path;                    // as the tree spells it; empty: no place found
  bool group = false;                  // path has names below it
  std::string_view rest;               // after the path, without the closing ','
  std::vector<std::string_view> args;

  int Id() const { return entry != nullptr ? entry->id : 0; }
};

class CommandTree {
public:
  CommandTree() = default;
  explicit CommandTree(std::span<const CommandEntry> entries);

  // Puts entry at its path, making the groups above it. A path given again
  // takes the new entry; each name keeps the spelling it came with first.
  // The entry must outlive the tree.
  void Add(const CommandEntry& entry);

  Route Match(std::string_view command) const;

  // The names one level below path ("": the top), in the order they came;
  // no value when path names no listed place.
  std::optional<std::vector<std::string>> Children(std::string_view path) const;

  // The reply of "System,Comands,<path>": one name a line, ended by CR LF.
  // Throws CommandError when path names no listed place.
  std::string ComandsReply(const Route& route) const;

private:
  struct Node {
    std::string path;                  // as first spelled
    std::vector<std::string> children; // as first spelled, in order
    const CommandEntry* entry = nullptr;
    bool listed = true;
  };
  std::unordered_map<std::string, Node> FNodes; // by path folded to lower case; "" the top
};

// Throws CommandError when route leads to no command (empty, unknown or
// incomplete command) or when its arguments do not fit the command.
void RequireCommand(const Route& route);

} // namespace serverkit
