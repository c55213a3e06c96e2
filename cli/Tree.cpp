// dulmo tree: the server's command tree, asked for as the window fills its
// tree: "System,Comands," for the top level, then "System,Comands," and each
// item's path, depth first, each item's children before its next sibling.
#include "cli/Actions.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/Show.h"
#include "component/DulmoC32.h"
#include "textconv/MyStr.h"

#include <algorithm>

namespace {

const std::string CommandsQuery(DulmoCmd::Comands);

struct TItem {
  std::string path; // the item's text and its ancestors', joined by ','
  std::string name;
  int depth = 0;
};

} // namespace

int TreeAction(THost& host, TOutput& out, bool paths) {
  TSmartCard& card = host.Card();
  TStringList reply;
  // Items wait here, the next one last.
  std::vector<TItem> pending;
  const auto addChildren = [&](const TItem* parent) {
    const std::size_t first = pending.size();
    for (const std::string& line : reply.Strings()) {
      if (parent == nullptr)
        pending.push_back({line, line, 0});
      else
        pending.push_back({parent->path + ',' + line, line, parent->depth + 1});
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  };
  card.CommandToList(CommandsQuery, &reply);
  addChildren(nullptr);
  while (!pending.empty() && !host.Interrupted()) {
    const TItem item = std::move(pending.back());
    pending.pop_back();
    // A query past 255 characters would be cut and no longer name the item;
    // a server whose tree goes that deep would be walked without end.
    if (CommandsQuery.size() + item.path.size() > ShortTextMax) {
      PrintError("the command tree goes deeper than a command can name: " +
                 ShowServerText(item.path.substr(0, 60)) + "...");
      return ExitFailed;
    }
    card.CommandToList(CommandsQuery + item.path, &reply);
    const bool leaf = reply.Count() == 0;
    // A top-level item is a group (System, Device, Card), unless nothing
    // lies below it; every item below is a command, whether or not
    // commands lie below it too (Device,Info, and Device,Info,Index,): the
    // tree tells no more.
    const bool command = leaf || item.depth > 0;
    if (out.Json()) {
      if (!paths || command)
        out.Object({{"path", ShowServerText(item.path)},
                    {"name", ShowServerText(item.name)},
                    {"depth", item.depth},
                    {"leaf", leaf}});
    } else if (paths) {
      if (command)
        out.Line(ShowServerText(item.path) + ",");
    } else {
      out.Line(std::string(static_cast<std::size_t>(item.depth) * 2, ' ') +
               ShowServerText(item.name));
    }
    addChildren(&item);
    out.FlushNowAndThen();
  }
  return host.Interrupted() ? host.InterruptExitCode() : ExitOk;
}
