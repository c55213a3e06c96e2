/*
 * Builds a tree of command paths from a flat table and finds the longest known path at the start
 * of a command. Nodes sit in one map keyed by the whole case-folded path, which the constructor
 * fills and the lookups only read. Match doesn't throw for an unknown command but returns a route
 * without an entry, so RequireCommand has to run before a caller uses entry or relies on the
 * argument count. The nodes keep pointers to the table's entries, so the table must outlive the
 * tree.
 */
#include "server/kit/CommandTree.h"

#include "server/kit/CommandError.h"
#include "server/kit/Numbers.h"

#include "component/DulmoComand.h"

namespace serverkit {

namespace {

constexpr std::size_t ShownCommandMax = 100;

std::string Shown(std::string_view text) {
  return ShowText(text, ShownCommandMax);
}

// Needs a route with an entry; RequireCommand calls it only after checking that.
std::string Usage(const Route& route) {
  return route.path + "," + std::string(route.entry->usage);
}

} // namespace

CommandTree::CommandTree(std::span<const CommandEntry> entries) {
  for (const auto& entry : entries)
    Add(entry);
}

void CommandTree::Add(const CommandEntry& entry) {
  // The root, under the empty key, must exist first: a top-level name looks it up as its parent
  // through at(), which throws for a missing key.
  FNodes.try_emplace("");
  const std::string_view path = entry.path;
  std::string parent;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = path.find(',', start);
    const bool last = comma == std::string_view::npos;
    const std::string_view name = path.substr(start, comma - start);
    std::string key = parent.empty() ? FoldCase(name) : parent + "," + FoldCase(name);
    // Adding a path twice keeps the node, its spelling and its listed flag, and adds no second
    // child name; only the entry is replaced by the later one.
    const auto [it, added] = FNodes.try_emplace(key);
    if (added) {
      Node& above = FNodes.at(parent);
      it->second.path =
          above.path.empty() ? std::string(name) : above.path + "," + std::string(name);
      // A group created on the way to a longer path is listed at once, and its own entry can't
      // hide it later. The order of the table therefore matters for an unlisted command that has
      // subcommands.
      it->second.listed = !last || entry.listed;
      if (it->second.listed)
        above.children.emplace_back(name);
    }
    if (last) {
      it->second.entry = &entry;
      return;
    }
    parent = std::move(key);
    start = comma + 1;
  }
}

Route CommandTree::Match(std::string_view command) const {
  Route route;
  route.command = command;
  std::string key; // the path found, folded
  std::string candidate;
  std::size_t pos = 0;
  const Node* node = nullptr;
  while (pos < command.size()) {
    const std::size_t comma = command.find(',', pos);
    const std::string_view field = command.substr(pos, comma - pos);
    // An empty field ends the path: "Card,,x" matches at most "Card" and leaves ",x", which gives
    // the arguments "" and "x".
    if (field.empty())
      break;
    candidate.assign(key);
    if (!candidate.empty())
      candidate += ',';
    AppendFolded(candidate, field);
    const auto it = FNodes.find(candidate);
    // key and pos still describe the last match here, so the unknown field becomes the first
    // argument.
    if (it == FNodes.end())
      break;
    key.swap(candidate);
    node = &it->second;
    pos = comma == std::string_view::npos ? command.size() : comma + 1;
  }
  if (node == nullptr)
    return route;
  route.entry = node->entry;
  route.path = node->path;
  route.group = !node->children.empty();
  std::string_view rest = command.substr(pos);
  // "Card,Apdu" and "Card,Apdu," both end here with no arguments, not with one empty argument.
  if (rest.empty())
    return route;
  // One closing comma ends the last argument and doesn't start another: "a," gives "a", while
  // "a,," gives "a" and "".
  if (rest.back() == ',')
    rest.remove_suffix(1);
  route.rest = rest;
  // Such a command gets its text whole, commas included, as one argument.
  if (route.entry != nullptr && route.entry->maxArgs == RestOfCommand) {
    route.args.push_back(rest);
    return route;
  }
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = rest.find(',', from);
    route.args.push_back(rest.substr(from, comma - from));
    if (comma == std::string_view::npos)
      break;
    from = comma + 1;
  }
  return route;
}

// An unlisted path gives nullopt just like an unknown one; a listed command without subcommands
// gives an empty list.
std::optional<std::vector<std::string>> CommandTree::Children(std::string_view path) const {
  const auto it = FNodes.find(FoldCase(path));
  if (it == FNodes.end() || !it->second.listed)
    return std::nullopt;
  return it->second.children;
}

std::string CommandTree::ComandsReply(const Route& route) const {
  // Uses rest and not args, because the path asked for may itself contain commas.
  const auto it = FNodes.find(FoldCase(route.rest));
  if (it == FNodes.end() || !it->second.listed)
    throw CommandError(ErrBadArgument, route.path + ": no command " + Shown(route.rest));
  std::string reply;
  for (const auto& child : it->second.children) {
    reply += child;
    reply += "\r\n";
  }
  return reply;
}

void RequireCommand(const Route& route) {
  if (route.command.empty())
    throw CommandError(ErrUnknownCommand, "Empty command");
  if (route.entry == nullptr) {
    // A known group with nothing after it is incomplete; with a further field, that field is the
    // unknown part and the next error applies.
    if (!route.path.empty() && route.args.empty())
      throw CommandError(ErrUnknownCommand, "Incomplete command: " + Shown(route.command) + " (" +
                                                std::string(DulmoCmd::Comands) + route.path +
                                                " lists its commands)");
    throw CommandError(ErrUnknownCommand, "Unknown command: " + Shown(route.command));
  }
  const int count = static_cast<int>(route.args.size());
  if (count < route.entry->minArgs)
    throw CommandError(ErrBadArgument, route.path + ": missing argument (" + Usage(route) + ")");
  if (route.entry->maxArgs != RestOfCommand && count > route.entry->maxArgs) {
    // Where subcommands exist, a surplus field is taken for a mistyped one, hence the other error
    // code.
    if (route.group)
      throw CommandError(ErrUnknownCommand, "Unknown command: " + Shown(route.command));
    // args[maxArgs] is the first surplus argument, and count > maxArgs guarantees that it exists.
    throw CommandError(ErrBadArgument, route.path + ": unexpected argument " +
                                           ShowArgument(route.args[route.entry->maxArgs]) + " (" +
                                           Usage(route) + ")");
  }
}

} // namespace serverkit
