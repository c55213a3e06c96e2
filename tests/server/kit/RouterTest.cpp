// The command router: which command a text names, with which arguments,
// and the errors of commands that name none or do not fit theirs; the
// names below a path.
#include "server/kit/CommandError.h"
#include "server/kit/CommandTree.h"
#include "server/kit/Vocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using serverkit::CommandEntry;
using serverkit::CommandTree;
using serverkit::Route;

enum : int { Info = 1, Index, Select, Echo, Hidden, Deep };

const CommandEntry Entries[] = {
    serverkit::ComandsEntry,
    {"System,Info", Info, 0, 0, ""},
    serverkit::ErrTextEntry,
    serverkit::DestroyEntry,
    {"Device,Info,Index", Index, 0, 0, ""},
    {"Device,Select", Select, 1, 2, "<device>[,<mode>]"},
    {"Card,Echo", Echo, 0, 0, ""},
    {"Card,Hidden", Hidden, 0, 0, "", false},
    {"Vendor,A,B,C", Deep, 0, serverkit::RestOfCommand, ""},
};

const CommandTree& Tree() {
  static const CommandTree tree(Entries);
  return tree;
}

TEST(ServerKitRouter, FindsTheCommandAndItsArguments) {
  struct Case {
    const char* command;
    int id;
    const char* path;
    std::vector<std::string_view> args;
  };
  const Case cases[] = {
      {"System,Info,", Info, "System,Info", {}},
      {"System,Info", Info, "System,Info", {}},
      // The longest path wins; names are compared without regard to case
      // and the path comes back as the tree spells it.
      {"System,Info,ErrText,", serverkit::CmdErrText, "System,Info,ErrText", {}},
      {"sYSTEM,iNFO,errtext", serverkit::CmdErrText, "System,Info,ErrText", {}},
      {"DEVICE,select,1", Select, "Device,Select", {"1"}},
      // One closing comma ends the command; other empty fields are arguments.
      {"Device,Select,1,", Select, "Device,Select", {"1"}},
      {"Device,Select,1,,", Select, "Device,Select", {"1", ""}},
      {"Device,Select,,", Select, "Device,Select", {""}},
      {"Device,Select,a b,\t", Select, "Device,Select", {"a b", "\t"}},
      // The rest of the command as one argument, commas and all.
      {"System,Comands,Device,Info,", serverkit::CmdComands, "System,Comands", {"Device,Info"}},
      {"System,Comands,", serverkit::CmdComands, "System,Comands", {}},
      {"Vendor,a,b,c,x,,y", Deep, "Vendor,A,B,C", {"x,,y"}},
      // Unlisted commands still run.
      {"Card,Hidden,", Hidden, "Card,Hidden", {}},
      {"System,Destroy,", serverkit::CmdDestroy, "System,Destroy", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Route route = Tree().Match(c.command);
    ASSERT_NE(route.entry, nullptr);
    EXPECT_EQ(route.Id(), c.id);
    EXPECT_EQ(route.path, c.path);
    EXPECT_EQ(route.args, c.args);
    EXPECT_NO_THROW(serverkit::RequireCommand(route));
  }
}

TEST(ServerKitRouter, RefusesWhatNamesNoCommandOrDoesNotFitIt) {
  struct Case {
    std::string command;
    int32_t code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", 1, "Empty command"},
      {"Foo,Bar,", 1, "Unknown command: Foo,Bar,"},
      {",", 1, "Unknown command: ,"},
      {",System,Info,", 1, "Unknown command: ,System,Info,"},
      {"System,,Info,", 1, "Unknown command: System,,Info,"},
      // A group alone is incomplete; a group with a name it lacks is unknown.
      {"Device", 1, "Incomplete command: Device (System,Comands,Device lists its commands)"},
      {"device,", 1, "Incomplete command: device, (System,Comands,Device lists its commands)"},
      {"Device,Foo,", 1, "Unknown command: Device,Foo,"},
      {"Vendor,A,", 1,
       "Incomplete command: Vendor,A, (System,Comands,Vendor,A lists its commands)"},
      // A command that is also a group takes no name it lacks as argument.
      {"System,Info,Version,", 1, "Unknown command: System,Info,Version,"},
      {"Device,Select,", 2, "Device,Select: missing argument (Device,Select,<device>[,<mode>])"},
      {"Device,Select,1,2,3", 2,
       "Device,Select: unexpected argument '3' (Device,Select,<device>[,<mode>])"},
      {"Card,Echo,x", 2, "Card,Echo: unexpected argument 'x' (Card,Echo,)"},
      {"Card,Echo,,", 2, "Card,Echo: unexpected argument '' (Card,Echo,)"},
      {"Card,Echo,,,", 2, "Card,Echo: unexpected argument '' (Card,Echo,)"},
      // Control bytes show as '#' and two hex digits; a long command is cut.
      {"Card\t,Info\x01", 1, "Unknown command: Card#09,Info#01"},
      {std::string(150, 'x'), 1, "Unknown command: " + std::string(100, 'x') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    try {
      serverkit::RequireCommand(Tree().Match(c.command));
      ADD_FAILURE() << "no error";
    } catch (const serverkit::CommandError& e) {
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST(ServerKitRouter, ListsTheListedNamesBelowAPath) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(Tree().Children(""), (Names{"System", "Device", "Card", "Vendor"}));
  EXPECT_EQ(Tree().Children("System"), (Names{"Comands", "Info"})) << "Destroy is not listed";
  EXPECT_EQ(Tree().Children("system,INFO"), (Names{"ErrText"}));
  EXPECT_EQ(Tree().Children("Card"), (Names{"Echo"}));
  EXPECT_EQ(Tree().Children("Card,Echo"), Names{}) << "a command ends its branch";
  EXPECT_EQ(Tree().Children("Card,Hidden"), std::nullopt);
  EXPECT_EQ(Tree().Children("System,Destroy"), std::nullopt);
  EXPECT_EQ(Tree().Children("Card,Nothing"), std::nullopt);
  EXPECT_EQ(Tree().Children("Card,"), std::nullopt);

  const Route listing = Tree().Match("System,Comands,device");
  EXPECT_EQ(Tree().ComandsReply(listing), "Info\r\nSelect\r\n");
  try {
    Tree().ComandsReply(Tree().Match("System,Comands,Card,Hidden"));
    ADD_FAILURE() << "no error";
  } catch (const serverkit::CommandError& e) {
    EXPECT_EQ(e.Code(), 2);
    EXPECT_EQ(std::string(e.what()), "System,Comands: no command Card,Hidden");
  }
}

// A library adds commands at run time (the simulated server's scenario):
// one at a known path takes its place, names keep their first spelling,
// and a group becomes a command.
TEST(ServerKitRouter, AddedCommandsReplaceAndExtend) {
  CommandTree tree(Entries);
  const CommandEntry mode{"DEVICE,info,Mode", 50, 0, serverkit::RestOfCommand, ""};
  const CommandEntry echo{"card,echo", 51, 0, serverkit::RestOfCommand, ""};
  const CommandEntry vendor{"Vendor", 52, 0, serverkit::RestOfCommand, ""};
  for (const auto* entry : {&mode, &echo, &vendor})
    tree.Add(*entry);
  EXPECT_EQ(tree.Children("Device,Info"), (std::vector<std::string>{"Index", "Mode"}));
  EXPECT_EQ(tree.Children(""), (std::vector<std::string>{"System", "Device", "Card", "Vendor"}));
  EXPECT_EQ(tree.Match("Device,Info,Mode,").path, "Device,Info,Mode");
  EXPECT_EQ(tree.Match("Card,Echo,1,2").Id(), 51);
  EXPECT_EQ(tree.Match("Card,Echo,1,2").args, (std::vector<std::string_view>{"1,2"}));
  EXPECT_EQ(tree.Match("Vendor,").Id(), 52);
  EXPECT_EQ(tree.Match("Vendor,A,B,C,").Id(), Deep);
}

} // namespace
