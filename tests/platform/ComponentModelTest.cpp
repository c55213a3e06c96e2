/*
 * Exercises the platform layer's component model: ownership, design mode, destruction notices,
 * menus, the error box and the cursor. Most checks work by recording, as destructors, handlers or
 * hooks append to a vector whose exact contents are then compared, so both order and count matter.
 * Menu items have two independent ties, the component that owns them and the menu that holds them,
 * and several tests cut one tie to see what happens to the other. Hooks are process-wide and
 * capture locals or the fixture, so each is set back to null before what it captured goes away.
 */
#include "platform/Classes.h"
#include "platform/Forms.h"
#include "platform/Menus.h"
#include "platform/WinApi.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// A component that notes its destruction in a shared log.
class Noted : public TComponent {
public:
  // The log is held by reference, so it must be declared before the components that write to it
  // and outlive them.
  Noted(TComponent* owner, std::string name, std::vector<std::string>& log)
      : TComponent(owner), FLog(log) {
    Name = std::move(name);
  }
  // Runs before the base destructor, which destroys the owned components; that is why an owner's
  // name is logged ahead of the names of what it owns.
  ~Noted() override { FLog.push_back(Name); }

private:
  std::vector<std::string>& FLog;
};

TEST(Components, OwnerDestroysWhatItOwnsNewestFirst) {
  std::vector<std::string> log;
  auto* owner = new Noted(nullptr, "owner", log);
  auto* a = new Noted(owner, "a", log);
  new Noted(owner, "b", log);
  // Owned by a, not by owner, so the count below is 3 although four components hang beneath owner.
  new Noted(a, "a1", log);
  new Noted(owner, "c", log);
  ASSERT_EQ(owner->ComponentCount(), 3);
  EXPECT_EQ(a->Owner(), owner);
  delete owner;
  // After the owner itself, its components go in reverse order of creation: c, b, then a, which
  // takes a1 with it.
  EXPECT_EQ(log, (std::vector<std::string>{"owner", "c", "b", "a", "a1"}));
}

TEST(Components, AComponentDestroyedEarlierLeavesItsOwner) {
  std::vector<std::string> log;
  auto owner = std::make_unique<Noted>(nullptr, "owner", log);
  new Noted(owner.get(), "a", log);
  auto* b = new Noted(owner.get(), "b", log);
  new Noted(owner.get(), "c", log);
  delete b;
  ASSERT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(0)->Name, "a");
  EXPECT_EQ(owner->Components(1)->Name, "c");
  // Only c and a are left to destroy; a second entry for b would mean the owner had kept a stale
  // pointer.
  owner.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"b", "owner", "c", "a"}));
}

// The flag is passed down when it is set, and a component created later takes it from its owner on
// construction.
TEST(Components, DesignModeReachesOwnedComponentsAndNewOnes) {
  TComponent owner(nullptr);
  auto* before = new TComponent(&owner);
  owner.SetDesigning(true);
  auto* after = new TComponent(&owner);
  EXPECT_TRUE(owner.Designing());
  EXPECT_TRUE(before->Designing());
  EXPECT_TRUE(after->Designing());
  owner.SetDesigning(false);
  EXPECT_FALSE(before->Designing());
  EXPECT_FALSE(after->Designing());
}

// A component that holds a reference to another it does not own.
class Holder : public TComponent {
public:
  Holder() : TComponent(nullptr) {}
  // Stores a plain pointer without owning it; the FreeNotification request is what lets
  // Notification clear it before it dangles.
  void Hold(TComponent* other) {
    Held = other;
    other->FreeNotification(this);
  }
  TComponent* Held = nullptr;
  std::vector<TComponent*> Told;

protected:
  // Told records each call whatever the operation, so its size shows duplicate notices; Held is
  // cleared only when the component being removed is the one held.
  void Notification(TComponent* component, TOperation operation) override {
    Told.push_back(component);
    if (operation == opRemove && component == Held)
      Held = nullptr;
  }
};

TEST(Components, FreeNotificationReachesWhicheverOutlivesTheOther) {
  {
    SCOPED_TRACE("the held component goes first");
    Holder holder;
    auto* held = new TComponent(nullptr);
    holder.Hold(held);
    holder.Hold(held); // asked twice, told once
    delete held;
    EXPECT_EQ(holder.Held, nullptr);
    EXPECT_EQ(holder.Told, std::vector<TComponent*>{held});
  }
  {
    SCOPED_TRACE("the holder goes first");
    auto held = std::make_unique<Holder>();
    auto* holder = new Holder;
    // Only holder asks for notice, yet held is told when holder is destroyed: the tie works in
    // both directions, which lets held drop its reference to holder.
    holder->Hold(held.get());
    delete holder;
    EXPECT_EQ(held->Told.size(), 1u) << "told both ways";
    held.reset(); // must not reach the holder that is gone
  }
  {
    SCOPED_TRACE("withdrawn");
    Holder holder;
    auto* held = new TComponent(nullptr);
    holder.Hold(held);
    held->RemoveFreeNotification(&holder);
    delete held;
    EXPECT_TRUE(holder.Told.empty());
  }
}

TEST(Components, FreeNotificationComesBeforeOwnedComponentsGo) {
  std::vector<std::string> log;
  Holder holder;
  auto* owner = new TComponent(nullptr);
  new Noted(owner, "owned", log);
  holder.Hold(owner);
  delete owner;
  ASSERT_EQ(holder.Told.size(), 1u);
  EXPECT_EQ(log, std::vector<std::string>{"owned"});
}

class Menu : public testing::Test {
protected:
  // The owner given here is separate from any menu; the item has no parent until a menu's Add
  // takes it.
  static TMenuItem* Item(TComponent* owner, const std::string& caption) {
    auto* item = new TMenuItem(owner);
    item->Caption = caption;
    return item;
  }
  static std::vector<std::string> Captions(const TMenuItem& menu) {
    std::vector<std::string> captions;
    for (int i = 0; i < menu.Count(); ++i)
      captions.push_back(menu.Items(i)->Caption);
    return captions;
  }
};

TEST_F(Menu, AddAppendsAndMovesItemsBetweenMenus) {
  TComponent owner(nullptr);
  TMenuItem first(nullptr);
  TMenuItem second(nullptr);
  TMenuItem* a = Item(&owner, "a");
  TMenuItem* b = Item(&owner, "b");
  first.Add(a);
  first.Add(b);
  EXPECT_EQ(Captions(first), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a->Parent(), &first);
  EXPECT_EQ(first.IndexOf(b), 1);

  // No Delete from first is needed: adding an item to a second menu takes it out of the one it was
  // in.
  second.Add(a);
  EXPECT_EQ(Captions(first), (std::vector<std::string>{"b"}));
  EXPECT_EQ(Captions(second), (std::vector<std::string>{"a"}));
  EXPECT_EQ(a->Parent(), &second);
  EXPECT_EQ(first.IndexOf(a), -1);
}

TEST_F(Menu, DeleteTakesTheItemOutWithoutDestroyingIt) {
  TComponent owner(nullptr);
  TMenuItem menu(nullptr);
  for (const char* caption : {"a", "b", "c"})
    menu.Add(Item(&owner, caption));
  TMenuItem* b = menu.Items(1);
  // Clears the parent only. The item stays with owner, which destroys it at the end of the test.
  menu.Delete(1);
  EXPECT_EQ(Captions(menu), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(b->Parent(), nullptr);
  EXPECT_EQ(owner.ComponentCount(), 3) << "the item still exists";
  menu.Delete(5); // no such index: nothing happens
  EXPECT_EQ(menu.Count(), 2);
}

TEST_F(Menu, ItemsOwnedElsewhereLeaveTheMenuWhenDestroyed) {
  auto owner = std::make_unique<TComponent>(nullptr);
  TMenuItem menu(nullptr);
  TMenuItem host(nullptr);
  host.Caption = "host";
  menu.Add(Item(owner.get(), "a"));
  menu.Add(&host);
  menu.Add(Item(owner.get(), "b"));
  owner.reset();
  EXPECT_EQ(Captions(menu), (std::vector<std::string>{"host"}));
  // host is a local, and a menu destroys the items it still holds, so it is taken out before both
  // go out of scope.
  menu.Delete(0);
}

TEST_F(Menu, DestroyingAMenuDestroysItsItemsWhoeverOwnsThem) {
  TComponent owner(nullptr);
  auto menu = std::make_unique<TMenuItem>(nullptr);
  menu->Add(Item(&owner, "a"));
  menu->Add(Item(&owner, "b"));
  ASSERT_EQ(owner.ComponentCount(), 2);
  // Destroyed items also leave their owner, so its count falls from 2 to 0 and it won't destroy
  // them a second time.
  menu.reset();
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST_F(Menu, SerialsAreNeverReusedAndFoundAtAnyDepth) {
  std::set<uint64_t> serials;
  for (int i = 0; i < 100; ++i) {
    // Each item dies at the end of its round, so the set would catch a serial derived from the
    // address or given out again.
    auto item = std::make_unique<TMenuItem>(nullptr); // the address may well repeat
    EXPECT_NE(item->Serial(), 0u);
    EXPECT_TRUE(serials.insert(item->Serial()).second) << "serial " << item->Serial();
  }
  TComponent owner(nullptr);
  TMenuItem menu(nullptr);
  TMenuItem* sub = Item(&owner, "sub");
  TMenuItem* leaf = Item(&owner, "leaf");
  menu.Add(Item(&owner, "first"));
  menu.Add(sub);
  sub->Add(leaf);
  EXPECT_EQ(menu.FindSerial(sub->Serial()), sub);
  EXPECT_EQ(menu.FindSerial(leaf->Serial()), leaf);
  EXPECT_EQ(menu.FindSerial(menu.Serial()), nullptr) << "the menu is not its own sub-item";
  const uint64_t gone = leaf->Serial();
  delete leaf;
  EXPECT_EQ(menu.FindSerial(gone), nullptr);
  // Read while sub is still at index 1, after "first"; once out of the menu it can't be found,
  // though it still exists.
  const uint64_t out = sub->Serial();
  menu.Delete(1);
  EXPECT_EQ(menu.FindSerial(out), nullptr) << "taken out of the menu";
  delete sub;
}

TEST_F(Menu, ClickFiresOnlyWhenEnabled) {
  TMenuItem item(nullptr);
  std::vector<TObject*> senders;
  item.OnClick = [&](TObject* sender) { senders.push_back(sender); };
  item.Click();
  item.Enabled = false;
  item.Click();
  item.Enabled = true;
  item.OnClick = nullptr;
  item.Click(); // no handler: nothing to do
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0], &item);
}

TEST_F(Menu, SeparatorIsTheItemCaptionedDash) {
  TMenuItem item(nullptr);
  item.Caption = "-";
  EXPECT_TRUE(item.IsLine());
  item.Caption = "--";
  EXPECT_FALSE(item.IsLine());
}

TEST_F(Menu, PopupRunsOnPopupThenShowsTheMenu) {
  std::vector<std::string> log;
  TPopupMenu::SetPopupHook([&](TPopupMenu* menu, int x, int y) {
    log.push_back("show " + std::to_string(menu->Items()->Count()) + " at " + std::to_string(x) +
                  "," + std::to_string(y));
  });
  {
    TPopupMenu popup(nullptr);
    popup.OnPopup = [&](TObject* sender) {
      EXPECT_EQ(sender, &popup);
      log.push_back("OnPopup");
      popup.Items()->Add(Item(&popup, "made by OnPopup"));
    };
    popup.Popup(20, 45);
    popup.OnPopup = nullptr;
    // Shows one item again: the entry added by the first OnPopup stays in the menu, and without a
    // handler nothing more is added.
    popup.Popup(1, 2);
  }
  TPopupMenu::SetPopupHook(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"OnPopup", "show 1 at 20,45", "show 1 at 1,2"}));
}

// Collects messages through the hook in place of a real box; the hook captures this, so TearDown
// must withdraw it before the fixture is gone.
class ErrorBox : public testing::Test {
protected:
  void SetUp() override {
    Application->SetErrorBoxHook([this](const std::string& message) { FShown.push_back(message); });
  }
  void TearDown() override { Application->SetErrorBoxHook(nullptr); }
  std::vector<std::string> FShown;
};

TEST_F(ErrorBox, HandleExceptionShowsTheMessageOfTheExceptionBeingHandled) {
  TComponent sender(nullptr);
  try {
    throw Exception("Card missing");
  } catch (...) {
    // Takes only the sender, so it must be called inside a catch block, where the current
    // exception can still be found. Both Exception and standard exceptions give their text, and an
    // empty text is still shown.
    Application->HandleException(&sender);
  }
  try {
    throw std::runtime_error("library fault");
  } catch (...) {
    Application->HandleException(&sender);
  }
  try {
    throw Exception("");
  } catch (...) {
    Application->HandleException(&sender);
  }
  EXPECT_EQ(FShown, (std::vector<std::string>{"Card missing", "library fault", ""}));
}

TEST_F(ErrorBox, ShowExceptionGoesToTheHook) {
  Application->ShowException("text\r\nsecond line");
  EXPECT_EQ(FShown, (std::vector<std::string>{"text\r\nsecond line"}));
}

TEST(Cursor, EveryChangeReachesTheHook) {
  std::vector<CursorShape> shapes;
  SetCursorHook([&](CursorShape shape) { shapes.push_back(shape); });
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  Screen->SetCursor(crDefault); // the screen resets what SetCursor changed
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  Screen->SetCursor(crHourGlass);
  Screen->SetCursor(crDefault);
  SetCursorHook(nullptr);
  SetCursor(LoadCursorA(nullptr, IDC_WAIT)); // no hook: nothing to tell
  Screen->SetCursor(crDefault);
  // Five entries for the five calls made with the hook set: the arrow is reported as Default and
  // the hourglass as Wait, whether the change came through SetCursor or Screen.
  EXPECT_EQ(shapes,
            (std::vector<CursorShape>{CursorShape::Wait, CursorShape::Default, CursorShape::Default,
                                      CursorShape::Wait, CursorShape::Default}));
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

} // namespace
