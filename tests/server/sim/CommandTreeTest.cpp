// The command tree that "System,Comands," gives matches what the server
// accepts: every leaf of the walk is a command that runs, and a scenario's
// commands show in the tree and run too.
#include "tests/server/sim/SimHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using simtest::Server;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
    if (end == std::string::npos)
      break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Walks the tree as the test tool fills it: pre-order, one query per item.
// Returns every item's path; leaves get those without children.
std::vector<std::string> WalkTree(Server& server, std::set<std::string>* leaves,
                                  std::size_t* queries = nullptr) {
  std::vector<std::string> items;
  std::vector<std::string> pending;
  const auto top = server.Exec("System,Comands,");
  EXPECT_EQ(top.result, 0);
  for (const auto& line : Lines(top.reply))
    pending.push_back(line);
  std::size_t count = 1;
  // A stack of paths still to query, kept in pre-order.
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    const std::string path = pending.back();
    pending.pop_back();
    items.push_back(path);
    const auto answer = server.Exec("System,Comands," + path);
    ++count;
    EXPECT_EQ(answer.result, 0) << path;
    const auto children = Lines(answer.reply);
    if (children.empty() && leaves != nullptr)
      leaves->insert(path);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      pending.push_back(path + "," + *it);
  }
  if (queries != nullptr)
    *queries = count;
  return items;
}

// How each leaf of the built-in tree is run so that it succeeds: commands
// that prepare the connection, the arguments and the request.
struct Run {
  std::vector<std::string> setup;
  std::string args;
  std::string request;
};

const std::map<std::string, Run>& LeafRuns() {
  static const std::map<std::string, Run> runs = {
      {"System,Comands", {{}, "Device", ""}},
      {"System,Info,ErrText", {{}, "", ""}},
      {"System,Info,Version", {{}, "", ""}},
      {"System,TaskList", {{}, "", ""}},
      {"System,Sleep", {{}, "0", ""}},
      {"System,Notify", {{}, "200,0", ""}},
      {"Device,List", {{}, "", ""}},
      {"Device,Select", {{}, "1", ""}},
      {"Device,Info,Index", {{}, "", ""}},
      {"Device,Info,Mode", {{}, "", ""}},
      {"Device,Info,Attributes", {{}, "", ""}},
      {"Device,Info,Features", {{}, "", ""}},
      {"Device,SearchComPort", {{}, "3", ""}},
      {"Card,Info", {{}, "", ""}},
      {"Card,Unlock", {{}, "", ""}},
      {"Card,Echo", {{}, "", "hello"}},
      {"Card,Apdu", {{}, "", std::string("\x00\xA4\x04\x00", 4)}},
      {"Card,ApduAuto", {{}, "", std::string("\x00\xA4\x04\x00", 4)}},
      {"Card,Trace", {{}, "", ""}},
      {"Card,Reset", {{}, "", ""}},
      {"Card,Insert", {{}, "1", ""}},
      {"Card,Remove", {{}, "0", ""}},
  };
  return runs;
}

class SimServerTree : public ::testing::Test {
protected:
  void SetUp() override { testsys::UnsetEnv("DULMO_SIM_SCENARIO"); }
};

TEST_F(SimServerTree, EveryLeafOfTheWalkIsAcceptedCommand) {
  std::set<std::string> leaves;
  {
    simtest::ScenarioFile file("searchtime 0\n");
    Server server;
    WalkTree(server, &leaves);
  }
  std::set<std::string> known;
  for (const auto& entry : LeafRuns())
    known.insert(entry.first);
  EXPECT_EQ(leaves, known) << "the table of leaf runs follows the tree";

  for (const auto& path : leaves) {
    SCOPED_TRACE(path);
    const auto it = LeafRuns().find(path);
    ASSERT_NE(it, LeafRuns().end());
    simtest::ScenarioFile file("searchtime 0\n");
    Server server;
    for (const auto& setup : it->second.setup)
      ASSERT_EQ(server.Exec(setup).result, 0) << server.ErrText();
    const auto answer = server.Exec(path + "," + it->second.args, it->second.request);
    EXPECT_EQ(answer.result, 0) << server.ErrText();
  }
}

// The commands the component sends by itself run, but the tree leaves them
// out: run by hand they would unregister the tool's window or close its
// connection.
TEST_F(SimServerTree, SessionCommandsRunButAreNotListed) {
  Server server;
  std::set<std::string> leaves;
  const auto items = WalkTree(server, &leaves);
  struct Case {
    const char* path;
    const char* command;
  };
  const Case cases[] = {
      {"System,AddHWndMsg", "System,AddHWndMsg,2000000001,1134"},
      {"System,DelHWnd", "System,DelHWnd,2000000001"},
      {"System,Destroy", "System,Destroy,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(std::find(items.begin(), items.end(), c.path), items.end());
    EXPECT_EQ(server.Exec(std::string("System,Comands,") + c.path).result, 2);
    EXPECT_EQ(server.Exec(c.command).result, 0) << server.ErrText();
  }
  EXPECT_EQ(server.Exec("Device,List,").result, 3) << "System,Destroy closed the connection";
}

TEST_F(SimServerTree, InnerItemsAreCommandsOrGroups) {
  Server server;
  std::set<std::string> leaves;
  const auto items = WalkTree(server, &leaves);
  EXPECT_EQ(items.size(), 3u + 2u + LeafRuns().size()) << "3 groups, System,Info, Device,Info";
  const std::set<std::string> commands = {"System,Info", "Device,Info"};
  for (const auto& item : items) {
    if (leaves.count(item))
      continue;
    SCOPED_TRACE(item);
    const auto answer = server.Exec(item + ",");
    if (commands.count(item)) {
      EXPECT_EQ(answer.result, 0) << server.ErrText();
    } else {
      EXPECT_EQ(answer.result, 1);
      EXPECT_EQ(server.ErrText(), "Incomplete command: " + item + ", (System,Comands," + item +
                                      " lists its commands)");
    }
  }
}

TEST_F(SimServerTree, ScenarioCommandsJoinTheTreeAndRun) {
  simtest::ScenarioFile file("command Card,Mifare,Auth\n"
                             "replyhex Card,Mifare,Read 01 02 03\n"
                             "error Card,Mifare,Write 9 Card is write protected\n"
                             "reply Device,Info,Mode fixed\n"
                             "command Vendor,Reset\n"
                             "reply Card,Mifare some text\n");
  Server server;
  std::set<std::string> leaves;
  const auto items = WalkTree(server, &leaves);
  EXPECT_EQ(server.Exec("System,Comands,").reply, "System\r\nDevice\r\nCard\r\nVendor\r\n");
  EXPECT_EQ(server.Exec("System,Comands,Card,Mifare").reply, "Auth\r\nRead\r\nWrite\r\n");
  for (const std::string path :
       {"Card,Mifare,Auth", "Card,Mifare,Read", "Card,Mifare,Write", "Vendor,Reset"})
    EXPECT_TRUE(leaves.count(path)) << path;

  // A command of the file accepts any arguments.
  EXPECT_EQ(server.Exec("Card,Mifare,Auth,").result, 0);
  EXPECT_EQ(server.Exec("Card,Mifare,Auth,1,2,3").reply, "");
  EXPECT_EQ(server.Exec("Card,Mifare,Read,").reply, "\x01\x02\x03");
  EXPECT_EQ(server.Exec("Card,Mifare,Write,").result, 9);
  EXPECT_EQ(server.ErrText(), "Card is write protected");
  EXPECT_EQ(server.Exec("Device,Info,Mode,").reply, "fixed\r\n")
      << "a builtin answered by the file";
  EXPECT_EQ(server.Exec("Card,Mifare,").reply, "some text\r\n") << "an inner item made a command";
  EXPECT_EQ(server.Exec("Vendor,Reset,").result, 0);
  EXPECT_EQ(server.Exec("Vendor,").result, 1);

  // Their names too are compared without regard to case. A text reply is
  // cut to the capacity; raw bytes that do not fit are refused.
  EXPECT_EQ(server.Exec("card,MIFARE,read,").reply, "\x01\x02\x03");
  EXPECT_EQ(server.Exec("Card,Mifare,", {}, 4).reply, "some");
  const auto cut = server.Exec("Card,Mifare,Read,", {}, 2);
  EXPECT_EQ(cut.result, 9);
  EXPECT_EQ(cut.reply, "");
  EXPECT_EQ(server.ErrText(), "The reply of 3 bytes does not fit into the reply buffer of 2 bytes");
}

// The script of a tree of count commands below one group of 100 items,
// each with count / 100 commands.
std::string BigTree(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "command Ext,G" + std::to_string(i % 100) + ",C" + std::to_string(i) + "\n";
  return text;
}

void FillLargeTree(int count) {
  simtest::ScenarioFile file(BigTree(count));
  Server server;
  std::set<std::string> leaves;
  std::size_t queries = 0;
  WalkTree(server, &leaves, &queries);
  EXPECT_EQ(leaves.size(), LeafRuns().size() + static_cast<std::size_t>(count));
}

// How long such fills take is measured by the benchmarks.
TEST_F(SimServerTree, ALargeTreeFillsWhole) {
  FillLargeTree(10000);
}

} // namespace
