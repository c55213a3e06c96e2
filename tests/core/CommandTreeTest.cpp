// The walk of the command tree: its order, a failing query, and the rule
// for items that no command can name.
#include "core/CommandTree.h"
#include "tests/component/SmartCardFixture.h"

#include <algorithm>
#include <functional>

namespace {

const std::string Prefix = "System,Comands,";

// What the walk told the visitor, one line per call: "+path/depth" for an
// item that came, "=path" or "=path leaf" for one walked.
class TRecorder : public TTreeVisitor {
public:
  void Added(const TTreeItem* parent, const TTreeItem& item) override {
    EXPECT_EQ(item.id, Ids++);
    EXPECT_EQ(parent == nullptr ? item.name : parent->path + "," + item.name, item.path);
    Calls.push_back("+" + item.path + "/" + std::to_string(item.depth));
  }
  void Walked(const TTreeItem& item, bool leaf) override {
    Calls.push_back("=" + item.path + (leaf ? " leaf" : ""));
  }
  bool Stopped() override { return StopAfter >= 0 && Walks() > StopAfter; }

  int Walks() const {
    return static_cast<int>(std::count_if(Calls.begin(), Calls.end(),
                                          [](const std::string& c) { return c[0] == '='; }));
  }
  std::vector<std::string> Calls;
  std::size_t Ids = 0;
  int StopAfter = -1;
};

class CommandTreeWalk : public SmartCardTest {
protected:
  void SetUp() override {
    SmartCardTest::SetUp();
    Activate();
    First = Fake.CallCount();
  }
  // The queries sent by the walk, the prefix taken off.
  std::vector<std::string> Queries() const {
    std::vector<std::string> queries;
    for (const std::string& command : Fake.Commands(First)) {
      if (command == "System,Info,ErrText,")
        continue; // the text of a failure
      EXPECT_EQ(command.rfind(Prefix, 0), 0u) << command;
      queries.push_back(command.substr(Prefix.size()));
    }
    return queries;
  }
  void Serve(const std::string& path, const std::vector<std::string>& lines) {
    Fake.ReplyLines(Prefix + path, lines);
  }

  TStringList Reply;
  TRecorder Visitor;
  std::size_t First = 0;
};

TEST_F(CommandTreeWalk, ChildrenComeBeforeTheNextSiblingInReplyOrder) {
  Serve("", {"Card", "System"});
  Serve("Card", {"Info", "Unlock"});
  Serve("Card,Info", {});
  Serve("Card,Unlock", {});
  Serve("System", {"Info"});
  Serve("System,Info", {"ErrText"});
  Serve("System,Info,ErrText", {});
  WalkCommandTree(*Card, &Reply, Visitor);
  EXPECT_EQ(Queries(), (std::vector<std::string>{"", "Card", "Card,Info", "Card,Unlock", "System",
                                                 "System,Info", "System,Info,ErrText"}));
  EXPECT_EQ(Visitor.Calls,
            (std::vector<std::string>{"+Card/0", "+System/0", "=Card", "+Card,Info/1",
                                      "+Card,Unlock/1", "=Card,Info leaf", "=Card,Unlock leaf",
                                      "=System", "+System,Info/1", "=System,Info",
                                      "+System,Info,ErrText/2", "=System,Info,ErrText leaf"}));
}

TEST_F(CommandTreeWalk, FailingQueryEndsTheWalkWithTheServersError) {
  Serve("", {"Card", "System"});
  Fake.Fail(Prefix + "Card", 9, "tree broken");
  EXPECT_EQ(MessageOf([&] { WalkCommandTree(*Card, &Reply, Visitor); }), "tree broken");
  EXPECT_EQ(Visitor.Calls, (std::vector<std::string>{"+Card/0", "+System/0"}));
  EXPECT_EQ(Queries().size(), 2u) << "System is not asked";
}

TEST_F(CommandTreeWalk, StoppedWalkAsksNoMore) {
  Serve("", {"A", "B", "C"});
  for (const char* leaf : {"A", "B", "C"})
    Serve(leaf, {});
  Visitor.StopAfter = 1;
  WalkCommandTree(*Card, &Reply, Visitor);
  EXPECT_EQ(Queries(), (std::vector<std::string>{"", "A", "B"}));
}

TEST_F(CommandTreeWalk, WithoutAListNothingIsAsked) {
  WalkCommandTree(*Card, nullptr, Visitor);
  EXPECT_TRUE(Queries().empty());
  EXPECT_TRUE(Visitor.Calls.empty());
}

// An item whose query does not fit 255 characters is asked with the query
// cut, as the window always asked it. An empty answer makes it a leaf; any
// other answer names something else, and the walk ends there.
TEST_F(CommandTreeWalk, ItemThatNoQueryCanNameIsALeafOrTheEnd) {
  const std::string a(120, 'a');
  const std::string b(130, 'b');
  const std::string path = a + "," + b;
  const std::string cut = (Prefix + path).substr(0, 255);
  const std::string message =
      "the command tree goes deeper than a command can name: " + path.substr(0, 60) + "...";
  struct Case {
    const char* what;
    std::function<void()> serve; // the answer to the cut query
    std::string error;           // empty: the walk ends normally
  };
  const Case cases[] = {
      {"no lines", [&] { Fake.ReplyLines(cut, {}); }, ""},
      {"lines", [&] { Fake.ReplyLines(cut, {"x"}); }, message},
      {"failure", [&] { Fake.Fail(cut, 4, "no command"); }, message},
  };
  for (const Case& c : cases) {
    Fake.Reset();
    First = Fake.CallCount();
    Visitor = TRecorder();
    Serve("", {a});
    Serve(a, {b});
    c.serve();
    if (c.error.empty())
      WalkCommandTree(*Card, &Reply, Visitor);
    else
      EXPECT_EQ(MessageOf([&] { WalkCommandTree(*Card, &Reply, Visitor); }), c.error) << c.what;
    EXPECT_EQ(Prefix + Queries().back(), cut) << c.what;
    EXPECT_EQ(Visitor.Calls.back(), c.error.empty() ? "=" + path + " leaf" : "+" + path + "/1")
        << c.what;
  }
}

// A server that answers every query with one more level: the walk goes as
// deep as a query can name (a path of 239 characters, 120 levels), asks
// the next level once with its query cut, and ends there.
TEST_F(CommandTreeWalk, EndlessTreeEndsWhereCommandsEnd) {
  Serve("", {"L"});
  std::string deepest = "L";
  for (int level = 2; level <= 121; ++level)
    deepest += ",L";
  try {
    WalkCommandTree(*Card, &Reply, Visitor);
    FAIL() << "no end";
  } catch (const ETreeTooDeep& e) {
    EXPECT_EQ(e.Message(), "the command tree goes deeper than a command can name: " +
                               deepest.substr(0, 60) + "...");
  }
  EXPECT_EQ(Visitor.Ids, 121u) << "121 levels added";
  EXPECT_EQ(Queries().size(), 122u) << "the top level and each level once";
  EXPECT_EQ(Visitor.Calls.back(), "+" + deepest + "/120");
}

} // namespace
