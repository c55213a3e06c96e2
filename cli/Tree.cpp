// dulmo tree [--paths]: the server's command tree as the tool core walks it for the
// window: depth first, each item's children before its next sibling.
#include "cli/Command.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "component/DulmoC32.h"
#include "core/CommandTree.h"
#include "script/Escape.h"

#include <CLI/CLI.hpp>

namespace {

class TTreePrinter : public TTreeVisitor {
public:
  TTreePrinter(THost& host, TOutput& out, bool paths) : FHost(host), FOut(out), FPaths(paths) {}

  void Added(const TTreeItem*, const TTreeItem&) override {}

  void Walked(const TTreeItem& item, bool leaf) override {
    // A top-level item is a group (System, Device, Card), unless nothing
    // lies below it; every item below is a command, whether or not
    // commands lie below it too (Device,Info, and Device,Info,Index,): the
    // tree tells no more.
    const bool command = leaf || item.depth > 0;
    if (FOut.Json()) {
      if (!FPaths || command)
        FOut.Object({{"path", EscapeServerText(item.path)},
                     {"name", EscapeServerText(item.name)},
                     {"depth", item.depth},
                     {"leaf", leaf}});
    } else if (FPaths) {
      if (command)
        FOut.Line(EscapeServerText(item.path) + ",");
    } else {
      FOut.Line(std::string(static_cast<std::size_t>(item.depth) * 2, ' ') +
                EscapeServerText(item.name));
    }
    FOut.FlushNowAndThen();
  }

  bool Stopped() override { return FHost.Interrupted(); }

private:
  THost& FHost;
  TOutput& FOut;
  const bool FPaths;
};

class TTreeCommand : public TCommand {
public:
  CLI::App* Add(CLI::App& dulmo) override {
    CLI::App* sub = dulmo.add_subcommand("tree", "Print the server's command tree, indented");
    sub->add_flag("--paths", FPaths, "Print each command as one types it: Card,Apdu,");
    return sub;
  }

  TCommandPlan ReadAndCheck(const TCommandContext&) override {
    return TCommandPlan::OnHost([this](THost& host, TOutput& out) { return Print(host, out); });
  }

private:
  int Print(THost& host, TOutput& out) const {
    TStringList reply;
    TTreePrinter printer(host, out, FPaths);
    try {
      WalkCommandTree(host.Card(), &reply, printer);
    } catch (const ETreeTooDeep& e) {
      PrintError(EscapeServerText(e.Message()));
      return ExitFailed;
    }
    return host.Interrupted() ? host.InterruptExitCode() : ExitOk;
  }

  bool FPaths = false;
};

} // namespace

std::unique_ptr<TCommand> TreeCommand() {
  return std::make_unique<TTreeCommand>();
}
