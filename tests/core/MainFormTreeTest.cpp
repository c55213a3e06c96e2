// The main window's rules for the command tree over a fake view: the fill
// at the first activation and its guards (a fill never inside a fill, a
// failed fill tried again, no fill at the activation that an error box
// gives back), and a click that puts an item's path on the command line.
#include "tests/core/FakeForm.h"

namespace {

struct TQuery {
  std::string path; // behind "System,Comands,"
  std::vector<std::string> lines;
};

const std::vector<TQuery> Example = {
    {"", {"Card", "System"}},    {"Card", {"Info", "Unlock"}}, {"Card,Info", {}},
    {"Card,Unlock", {}},         {"System", {"Info"}},         {"System,Info", {"ErrText"}},
    {"System,Info,ErrText", {}},
};

const std::vector<std::string> ExamplePaths = {"Card",   "Card,Info",   "Card,Unlock",
                                               "System", "System,Info", "System,Info,ErrText"};

class MainFormTree : public MainFormTest {
protected:
  void Serve(const std::vector<TQuery>& queries) const {
    for (const auto& query : queries)
      Fake.ReplyLines("System,Comands," + query.path, query.lines);
  }
  // What the tree's queries asked, behind the prefix.
  std::vector<std::string> Queries() const {
    std::vector<std::string> queries;
    for (const auto& command : Fake.Commands())
      if (command.rfind("System,Comands,", 0) == 0)
        queries.push_back(command.substr(15));
    return queries;
  }
};

} // namespace

TEST_F(MainFormTree, TheFirstActivationFillsTheTreeOnce) {
  Serve(Example);
  Form->Activate();
  EXPECT_EQ(Queries(), (std::vector<std::string>{"", "Card", "Card,Info", "Card,Unlock", "System",
                                                 "System,Info", "System,Info,ErrText"}));
  EXPECT_EQ(Form->outline.numbered, ExamplePaths);
  EXPECT_EQ(Form->outline.added,
            (std::vector<std::string>{"Card", "System", "Card,Info", "Card,Unlock", "System,Info",
                                      "System,Info,ErrText"}))
      << "a reply's lines together";
  EXPECT_EQ(Form->outline.fillsEnded, std::vector<bool>{true});
  EXPECT_TRUE(Form->TreeFilled());
  EXPECT_EQ(Form->processEvents, 1) << "the toolkit's events first";
  Form->Activate();
  EXPECT_EQ(Queries().size(), 7u) << "a later activation asks nothing";
  EXPECT_EQ(Form->outline.clears, 1);
}

TEST_F(MainFormTree, AnEmptyTreeIsNotAskedForAgain) {
  Form->Activate();
  Form->Activate();
  EXPECT_EQ(Queries(), std::vector<std::string>{""});
  EXPECT_TRUE(Form->TreeFilled());
  EXPECT_TRUE(Form->outline.added.empty());
}

// The notifications that wait when the window becomes active are handled
// before the fill.
TEST_F(MainFormTree, WaitingNotificationsAreHandledBeforeTheFill) {
  Fake.Notify(dnCardDetect, DulmoPackLParam(1));
  bool lineBeforeFill = false;
  CommandHook = [&](const std::string& command) {
    if (command == "System,Comands,")
      lineBeforeFill = !Form->later.empty(); // the log's line is on its way
  };
  Form->Activate();
  EXPECT_TRUE(lineBeforeFill);
  Form->RunLater();
  EXPECT_EQ(Form->log.Lines(), std::vector<std::string>{"1 CardDetect"});
}

// A failed query ends the fill with its error; what it added stays until
// the next activation, which fills afresh.
TEST_F(MainFormTree, AFailedFillIsTriedAfreshAtTheNextActivation) {
  Serve(Example);
  Fake.Fail("System,Comands,Card,Unlock", 9, "tree broken");
  Form->Activate();
  EXPECT_EQ(Errors, std::vector<std::string>{"tree broken"});
  EXPECT_FALSE(Form->TreeFilled());
  EXPECT_EQ(Form->outline.added,
            (std::vector<std::string>{"Card", "System", "Card,Info", "Card,Unlock"}));
  EXPECT_EQ(Form->outline.fillsEnded, std::vector<bool>{false});
  Fake.Reset();
  Serve(Example);
  Form->Activate();
  EXPECT_TRUE(Form->TreeFilled());
  EXPECT_EQ(Form->outline.numbered, ExamplePaths);
  EXPECT_EQ(Form->outline.clears, 2);
}

// An error box takes the activation from the window and gives it back when
// it closes. That return starts no fill (after a failed fill it would only
// fail again, box after box); the next activation does.
TEST_F(MainFormTree, TheActivationBackFromAnErrorBoxStartsNoFill) {
  Fake.Fail("System,Comands,", 9, "no tree");
  // A window left for another window comes back to a visit of the user's.
  Form->FormDeactivated();
  WhileBoxOpen = [&] { Form->FormDeactivated(); };
  Form->Activate();
  EXPECT_EQ(Errors.size(), 1u);
  Form->Activate(); // the box closed
  EXPECT_EQ(Errors.size(), 1u);
  Form->Activate(); // the user's next visit
  EXPECT_EQ(Errors.size(), 2u);
  EXPECT_EQ(Queries().size(), 2u);

  Fake.Reset();
  Serve(Example);
  Form->Activate(); // the second box closed
  EXPECT_FALSE(Form->TreeFilled());
  Form->Activate();
  EXPECT_TRUE(Form->TreeFilled());
  EXPECT_EQ(Form->outline.numbered, ExamplePaths);
}

// An activation while the fill waits for the server (a handler processed
// messages meanwhile) starts no second fill; the fill goes on.
TEST_F(MainFormTree, AnActivationDuringTheFillStartsNoSecondFill) {
  Serve(Example);
  bool nested = false;
  Form->outline.onAdded = [&] {
    if (!std::exchange(nested, true))
      Form->Activate();
  };
  Form->Activate();
  EXPECT_TRUE(nested);
  EXPECT_EQ(Queries().size(), 7u);
  EXPECT_EQ(Form->outline.clears, 1);
  EXPECT_EQ(Form->outline.numbered, ExamplePaths);
  EXPECT_TRUE(Form->TreeFilled());
}

// Only a fill that returned fills the tree: an activation inside a fill
// that then fails leaves it to be tried again.
TEST_F(MainFormTree, AnActivationDuringAFailingFillLeavesTheTreeUnfilled) {
  Serve(Example);
  Fake.Fail("System,Comands,System", 9, "tree broken");
  Form->outline.onAdded = [&] {
    Form->outline.onAdded = nullptr;
    Form->Activate();
  };
  Form->Activate();
  EXPECT_EQ(Errors, std::vector<std::string>{"tree broken"});
  EXPECT_FALSE(Form->TreeFilled());
  Fake.Reset();
  Serve(Example);
  Form->Activate();
  EXPECT_TRUE(Form->TreeFilled());
  EXPECT_EQ(Form->outline.numbered, ExamplePaths);
}

// A click (or a move of the selection) ends the repeat and puts the item's
// path and a "," on the command line; without an item there is an error,
// and the command line keeps its text.
TEST_F(MainFormTree, AClickPutsTheItemsPathOnTheCommandLine) {
  Serve(Example);
  Form->Activate();
  struct Case {
    int index;
    const char* line;
  };
  for (const Case& c :
       {Case{0, "Card,"}, Case{2, "Card,Unlock,"}, Case{5, "System,Info,ErrText,"}}) {
    SCOPED_TRACE(c.line);
    Form->CheckRepeat(true);
    Form->ClickItem(c.index);
    EXPECT_EQ(Form->commandLine, c.line);
    EXPECT_FALSE(Form->repeatChecked);
    EXPECT_FALSE(Form->Repeating());
  }
  Form->CheckRepeat(true);
  Form->ClickItem(-1);
  EXPECT_EQ(Errors, std::vector<std::string>{"Invalid outline index"});
  EXPECT_FALSE(Form->Repeating());
  EXPECT_EQ(Form->commandLine, "System,Info,ErrText,");
}
