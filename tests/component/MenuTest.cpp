/*
 * Checks the configuration menu that the component builds inside menus belonging to the host.
 * Setting a menu or the port limit, activating, and a notice of a changed device list each rebuild
 * the entries, and the tags given to them decide which command a click sends. Opening a menu asks
 * the server for index and mode and moves the check marks. The later tests deal with ownership:
 * host items are taken out but not destroyed, either side may be destroyed first, and an entry
 * must outlive its own click even when a rebuild removes it.
 */
#include "tests/component/SmartCardFixture.h"

#include "platform/Forms.h"

namespace {

// The tag tells the entries apart: COM ports carry their negated number, a device its index plus
// one, and 0 is shared by Autoselect and the separators.
struct Entry {
  std::string caption;
  int32_t tag;
  bool operator==(const Entry&) const = default;
};

// Lets GoogleTest print a failed comparison in readable form, such as "COM1"/-1.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << '"' << e.caption << "\"/" << e.tag;
}

// Copies captions and tags, so the result stays valid when a rebuild replaces the entries it was
// taken from.
std::vector<Entry> Entries(const TMenuItem& menu) {
  std::vector<Entry> entries;
  for (int i = 0; i < menu.Count(); ++i)
    entries.push_back({menu.Items(i)->Caption, menu.Items(i)->Tag});
  return entries;
}

// Returns the first entry with this caption. A missing one is recorded as a failure and gives
// null, but the test goes on.
TMenuItem* Find(const TMenuItem& menu, const std::string& caption) {
  for (int i = 0; i < menu.Count(); ++i)
    if (menu.Items(i)->Caption == caption)
      return menu.Items(i);
  ADD_FAILURE() << "no entry " << caption;
  return nullptr;
}

std::vector<std::string> Checked(const TMenuItem& menu) {
  std::vector<std::string> checked;
  // Separators are left out because one test checks every entry beforehand, and only the marks on
  // real choices are of interest.
  for (int i = 0; i < menu.Count(); ++i)
    if (menu.Items(i)->Checked && !menu.Items(i)->IsLine())
      checked.push_back(menu.Items(i)->Caption);
  return checked;
}

const std::vector<Entry> Com2Inactive = {{"COM1", -1}, {"COM2", -2}, {"-", 0}, {"Autoselect", 0}};
// The menu for the default of four ports and the two readers of ActivateWithReaders. Reader A has
// index 0 and so tag 1, which keeps it apart from Autoselect with tag 0.
const std::vector<Entry> Com4TwoReaders = {{"COM1", -1}, {"COM2", -2},    {"COM3", -3},
                                           {"COM4", -4}, {"-", 0},        {"Autoselect", 0},
                                           {"-", 0},     {"Reader A", 1}, {"Reader B", 2}};

class ConfigMenu : public SmartCardTest {
protected:
  TMenuItem& Items() const { return *Popup->Items(); }
  // Registers the list before activating, because activation itself rebuilds an assigned menu from
  // it.
  void ActivateWithReaders(const std::string& list = "Reader A\r\nReader B\r\n") {
    Fake.Reply("Device,List,", list);
    Activate();
  }
};

TEST_F(ConfigMenu, EntriesByMaxPortWhileInactive) {
  // Zero and negative limits both mean no COM entries, yet the separator before Autoselect stays.
  // The limit is stored as given, so -3 is also read back as -3.
  const struct {
    int32_t maxPort;
    std::vector<Entry> entries;
  } cases[] = {
      {0, {{"-", 0}, {"Autoselect", 0}}},
      {-3, {{"-", 0}, {"Autoselect", 0}}},
      {1, {{"COM1", -1}, {"-", 0}, {"Autoselect", 0}}},
      {2, Com2Inactive},
      {12,
       {{"COM1", -1},
        {"COM2", -2},
        {"COM3", -3},
        {"COM4", -4},
        {"COM5", -5},
        {"COM6", -6},
        {"COM7", -7},
        {"COM8", -8},
        {"COM9", -9},
        {"COM10", -10},
        {"COM11", -11},
        {"COM12", -12},
        {"-", 0},
        {"Autoselect", 0}}},
  };
  Card->SetConfigPopupMenu(Popup.get());
  // Four COM ports, one separator and Autoselect make six.
  EXPECT_EQ(Entries(Items()).size(), 6u) << "4 COM ports by default";
  for (const auto& c : cases) {
    // No other call is needed between setting the limit and reading the menu: the setter rebuilds
    // it at once.
    Card->SetConfigMaxPort(c.maxPort);
    EXPECT_EQ(Card->ConfigMaxPort(), c.maxPort);
    EXPECT_EQ(Entries(Items()), c.entries) << "ConfigMaxPort " << c.maxPort;
  }
  EXPECT_TRUE(Fake.Commands().empty()) << "building sends nothing";
}

TEST_F(ConfigMenu, ActiveComponentAddsOneEntryPerDevice) {
  Card->SetConfigPopupMenu(Popup.get());
  ActivateWithReaders();
  EXPECT_EQ(Entries(Items()), Com4TwoReaders) << "activation rebuilds the menu";
  for (int i = 0; i < Items().Count(); ++i) {
    const TMenuItem* item = Items().Items(i);
    // A separator must not react to a click, so it is the only kind of entry without a handler.
    EXPECT_EQ(static_cast<bool>(item->OnClick), !item->IsLine()) << "entry " << i;
    // The entries sit in the host's menu but belong to the component, which is why they can go
    // when it does.
    EXPECT_EQ(item->Owner(), Card.get());
    EXPECT_TRUE(item->Enabled);
  }
  EXPECT_TRUE(static_cast<bool>(Popup->OnPopup));
}

TEST_F(ConfigMenu, DeviceLinesAreTakenUnchanged) {
  // The second device has an empty name. It still gets an entry, since leaving it out would shift
  // the index of each device after it.
  ActivateWithReaders(" COM1 #09 x\r\n\r\n");
  Card->SetConfigMaxPort(0);
  Card->SetConfigPopupMenu(Popup.get());
  EXPECT_EQ(
      Entries(Items()),
      (std::vector<Entry>{{"-", 0}, {"Autoselect", 0}, {"-", 0}, {" COM1 #09 x", 1}, {"", 2}}));
}

// Deactivation by itself does not rebuild the menu, so the readers stay visible until something
// else causes a rebuild.
TEST_F(ConfigMenu, DeactivationLeavesTheDeviceEntries) {
  Card->SetConfigPopupMenu(Popup.get());
  ActivateWithReaders();
  Card->SetActive(false);
  EXPECT_EQ(Entries(Items()), Com4TwoReaders);
  Card->SetConfigMaxPort(2);
  EXPECT_EQ(Entries(Items()), Com2Inactive) << "the next rebuild drops them";
}

TEST_F(ConfigMenu, ClickSendsTheEntrysCommand) {
  Card->SetConfigPopupMenu(Popup.get());
  ActivateWithReaders();
  // The command follows from the tag: -3 becomes a search on port 3, while the other tags are sent
  // less one, so Reader B with tag 2 selects 1 and Autoselect with tag 0 selects -1.
  const struct {
    const char* caption;
    const char* command;
  } cases[] = {
      {"COM3", "Device,SearchComPort,3"}, {"COM1", "Device,SearchComPort,1"},
      {"Autoselect", "Device,Select,-1"}, {"Reader A", "Device,Select,0"},
      {"Reader B", "Device,Select,1"},
  };
  for (const auto& c : cases) {
    const std::size_t before = Fake.CallCount();
    Find(Items(), c.caption)->Click();
    ASSERT_EQ(Fake.Commands(before), std::vector<std::string>{c.command}) << c.caption;
    const FakeCallInfo call = Fake.Calls().back();
    EXPECT_TRUE(call.requestNull);
    EXPECT_EQ(call.replyCapacity, TSmartCard::ShortReplyCapacity);
  }
}

TEST_F(ConfigMenu, ClickedEntryIsDisabledWhileItsCommandRuns) {
  Card->SetConfigPopupMenu(Popup.get());
  ActivateWithReaders();
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "command fails" : "command succeeds");
    if (failing)
      Fake.Fail("Device,Select,", "no such device");
    TMenuItem* clicked = Find(Items(), "Reader B");
    std::vector<std::string> disabledDuring; // at each call into the library
    // Runs at each call into the library, which is the only moment at which the temporary
    // disabling can be seen from outside.
    CommandHook = [&](const std::string&) {
      for (int i = 0; i < Items().Count(); ++i) {
        if (!Items().Items(i)->Enabled)
          disabledDuring.push_back(Items().Items(i)->Caption);
      }
    };
    if (failing) {
      EXPECT_EQ(MessageOf([&] { clicked->Click(); }), "no such device");
    } else {
      clicked->Click();
    }
    // The hook refers to variables of this round and must be gone before they are.
    CommandHook = nullptr;
    // A failing command is followed by the fetch of its error text.
    EXPECT_EQ(disabledDuring, std::vector<std::string>(failing ? 2 : 1, "Reader B"));
    // Holds after an exception as well; otherwise a failed command would leave the entry unusable.
    EXPECT_TRUE(clicked->Enabled) << "enabled again afterwards";
  }
}

struct CheckCase {
  const char* name;
  // The server's answer as raw text; the value "<fails>" makes the test register a failing query
  // instead.
  std::string index;
  std::string mode;
  std::vector<std::string> checked;
  // What DeviceIndex must return afterwards. It follows the index answer alone, so it keeps its
  // value in auto mode and when no entry matches.
  int32_t deviceIndex;
  friend void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }
};

class CheckMarks : public ConfigMenu, public testing::WithParamInterface<CheckCase> {};

TEST_P(CheckMarks, FollowTheServersIndexAndMode) {
  const CheckCase& c = GetParam();
  Card->SetConfigPopupMenu(Popup.get());
  ActivateWithReaders("Reader A\r\nReader B\r\nReader C\r\n");
  // With every entry checked in advance, separators included, an expected empty result proves that
  // marks are removed and not merely left unset.
  for (int i = 0; i < Items().Count(); ++i)
    Items().Items(i)->Checked = true; // every stale mark must go
  if (c.index == "<fails>")
    Fake.Fail("Device,Info,Index,", "no index");
  else
    Fake.Reply("Device,Info,Index,", c.index);
  Fake.Reply("Device,Info,Mode,", c.mode);
  const std::size_t before = Fake.CallCount();
  Popup->Popup(0, 0);
  EXPECT_EQ(Checked(Items()), c.checked);
  // An index that is empty, no number or could not be fetched reads as -1.
  EXPECT_EQ(Card->DeviceIndex(), c.deviceIndex);
  std::vector<std::string> commands = Fake.Commands(before);
  // Only the case with the failing index query fetches an error text. Removing that command lets
  // one expected list serve all cases.
  std::erase(commands, "System,Info,ErrText,");
  // The mode is asked for even when the index query failed, and that failure goes no further than
  // the missing mark.
  EXPECT_EQ(commands, (std::vector<std::string>{"Device,Info,Index,", "Device,Info,Mode,"}));
  EXPECT_TRUE(ErrorBox.empty());
}

// Adding one to the index gives a device's tag, but that must not reach other entries: -2 would
// become -1, the tag of COM1, and -5 would become that of COM4, yet neither marks anything. The
// highest index has no successor within 32 bits and must not wrap around. The mode counts only
// when it is exactly "auto"; "Auto", "auto " and a text ending in a line break are treated as
// manual, so the index decides.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckMarks,
    testing::Values(CheckCase{"DeviceByIndex", "2", "manual", {"Reader C"}, 2},
                    CheckCase{"FirstDevice", "0", "", {"Reader A"}, 0},
                    CheckCase{"IndexMinus1", "-1", "manual", {}, -1},
                    CheckCase{"IndexNotANumber", "x", "manual", {}, -1},
                    CheckCase{"IndexEmpty", "", "manual", {}, -1},
                    CheckCase{"IndexQueryFails", "<fails>", "manual", {}, -1},
                    CheckCase{"IndexWithoutEntry", "7", "manual", {}, 7},
                    CheckCase{"IndexMinus2", "-2", "manual", {}, -2},
                    CheckCase{"IndexMinus5", "-5", "manual", {}, -5},
                    CheckCase{"IndexLowest", "-2147483648", "manual", {}, INT32_MIN},
                    CheckCase{"IndexHighest", "2147483647", "manual", {}, INT32_MAX},
                    CheckCase{
                        "IndexHighestAutoMode", "2147483647", "auto", {"Autoselect"}, INT32_MAX},
                    CheckCase{"IndexMinus2AutoMode", "-2", "auto", {"Autoselect"}, -2},
                    CheckCase{"AutoMode", "1", "auto", {"Autoselect"}, 1},
                    CheckCase{"AutoModeWithoutIndex", "x", "auto", {"Autoselect"}, -1},
                    CheckCase{"ModeCaseMatters", "1", "Auto", {"Reader B"}, 1},
                    CheckCase{"ModeTrailingBlankMatters", "1", "auto ", {"Reader B"}, 1},
                    CheckCase{"ModeWithCrLf", "0", "auto\r\n", {"Reader A"}, 0}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Unlike a failed index query, a failed mode query reaches the caller. The marks must not be
// cleared or moved until the mode is known.
TEST_F(ConfigMenu, FailedModeQueryLeavesTheMarks) {
  Card->SetConfigPopupMenu(Popup.get());
  ActivateWithReaders();
  // Set by hand and different from the reader the index points to, so both a cleared and a moved
  // mark would be noticed.
  Find(Items(), "COM2")->Checked = true;
  Fake.Reply("Device,Info,Index,", "0");
  Fake.Fail("Device,Info,Mode,", "no mode");
  EXPECT_EQ(MessageOf([&] { Popup->Popup(0, 0); }), "no mode");
  EXPECT_EQ(Checked(Items()), std::vector<std::string>{"COM2"});
}

TEST_F(ConfigMenu, MovingThePopupMenuEmptiesTheOldOne) {
  TPopupMenu other(nullptr);
  bool hostPopup = false;
  // Assigned before the component gets the menu, to show that its own handler takes the place of
  // the host's and is not chained to it.
  other.OnPopup = [&](TObject*) { hostPopup = true; };
  Card->SetConfigPopupMenu(Popup.get());
  ASSERT_EQ(Entries(Items()).size(), 6u);
  Card->SetConfigPopupMenu(&other);
  EXPECT_EQ(Items().Count(), 0);
  // The handler goes together with the entries, so the old menu no longer reaches the component
  // when it opens.
  EXPECT_FALSE(static_cast<bool>(Popup->OnPopup));
  EXPECT_EQ(Card->ConfigPopupMenu(), &other);
  EXPECT_EQ(Entries(*other.Items()).size(), 6u);

  ActivateWithReaders();
  Fake.Reply("Device,Info,Index,", "1");
  other.Popup(0, 0);
  EXPECT_FALSE(hostPopup) << "the component's handler replaced the host's";
  EXPECT_EQ(Checked(*other.Items()), std::vector<std::string>{"Reader B"});
  Card->SetConfigPopupMenu(nullptr);
  EXPECT_EQ(other.Items()->Count(), 0);
  // The handler is left empty; the one the host had set before is not put back.
  EXPECT_FALSE(static_cast<bool>(other.OnPopup));
}

TEST_F(ConfigMenu, AssigningTheSameMenuAgainRebuildsIt) {
  Card->SetConfigPopupMenu(Popup.get());
  TMenuItem* first = Items().Items(0);
  // The mark serves as a label: it can vanish only if the entry was replaced, and the old pointer
  // is not used after the rebuild.
  first->Checked = true;
  Card->SetConfigPopupMenu(Popup.get());
  EXPECT_EQ(Entries(Items()).size(), 6u);
  EXPECT_FALSE(Items().Items(0)->Checked) << "a new entry";
}

TEST_F(ConfigMenu, HostItemsDisappearAtTheNextRebuild) {
  // Lives on the stack and has no owner, so a rebuild may detach it but must never delete it.
  TMenuItem host(nullptr);
  host.Caption = "Host entry";
  Card->SetConfigPopupMenu(Popup.get());
  Items().Add(&host);
  MenuItem->Add(new TMenuItem(MenuItem.get()));
  Card->SetConfigMaxPort(2);
  EXPECT_EQ(Entries(Items()), Com2Inactive);
  EXPECT_EQ(host.Parent(), nullptr) << "taken out, not destroyed";
  // Assigning a menu that already has items clears them first, just as a rebuild does.
  Card->SetConfigMenuItem(MenuItem.get());
  EXPECT_EQ(Entries(*MenuItem), Com2Inactive);
}

TEST_F(ConfigMenu, BothMenusHoldEveryEntry) {
  Card->SetConfigPopupMenu(Popup.get());
  Card->SetConfigMenuItem(MenuItem.get());
  ActivateWithReaders();
  EXPECT_EQ(Entries(Items()), Com4TwoReaders);
  EXPECT_EQ(Entries(*MenuItem), Com4TwoReaders);
  for (int i = 0; i < MenuItem->Count(); ++i) {
    EXPECT_NE(MenuItem->Items(i), Items().Items(i)) << "each menu has its own copy";
  }

  // A click disables only the clicked copy.
  TMenuItem* clicked = Find(*MenuItem, "COM2");
  TMenuItem* twin = Find(Items(), "COM2");
  // Both start with the opposite of what is expected, so the checks also fail if the hook never
  // runs.
  bool clickedEnabled = true;
  bool twinEnabled = false;
  CommandHook = [&](const std::string&) {
    clickedEnabled = clicked->Enabled;
    twinEnabled = twin->Enabled;
  };
  const std::size_t before = Fake.CallCount();
  clicked->Click();
  CommandHook = nullptr;
  EXPECT_EQ(Fake.Commands(before), std::vector<std::string>{"Device,SearchComPort,2"});
  EXPECT_FALSE(clickedEnabled);
  EXPECT_TRUE(twinEnabled);
  EXPECT_TRUE(clicked->Enabled);

  // Opening either menu marks both.
  Fake.Reply("Device,Info,Index,", "0");
  // One query serves both menus: the marks are set in all the copies, not only in the menu being
  // opened.
  Popup->Popup(0, 0);
  EXPECT_EQ(Checked(Items()), std::vector<std::string>{"Reader A"});
  EXPECT_EQ(Checked(*MenuItem), std::vector<std::string>{"Reader A"});
  Fake.Reply("Device,Info,Mode,", "auto");
  // Clicking the parent item stands for opening its submenu and refreshes the marks as the popup
  // does.
  MenuItem->Click();
  EXPECT_EQ(Checked(Items()), std::vector<std::string>{"Autoselect"});
  EXPECT_EQ(Checked(*MenuItem), std::vector<std::string>{"Autoselect"});
}

// Without an assigned menu the component must touch neither the items nor the handlers of menus it
// has not been given.
TEST_F(ConfigMenu, NeitherMenuAssignedChangesNothing) {
  bool hostClick = false;
  MenuItem->OnClick = [&](TObject*) { hostClick = true; };
  Card->SetConfigMaxPort(3);
  ActivateWithReaders();
  EXPECT_EQ(Items().Count(), 0);
  EXPECT_FALSE(static_cast<bool>(Popup->OnPopup));
  MenuItem->Click();
  EXPECT_TRUE(hostClick);
  // The building guard was left open: the next assignment builds.
  Card->SetConfigPopupMenu(Popup.get());
  // Three COM ports, two separators, Autoselect and two readers.
  EXPECT_EQ(Entries(Items()).size(), 3u + 2u + 1u + 2u);
}

TEST_F(ConfigMenu, DesignModeLeavesTheMenusAlone) {
  TMenuItem host(nullptr);
  host.Caption = "Host entry";
  Items().Add(&host);
  bool hostPopup = false;
  Popup->OnPopup = [&](TObject*) { hostPopup = true; };
  // Set before the menus are assigned, since the assignment would otherwise build the entries at
  // once and remove the host's.
  Card->SetDesigning(true);
  Card->SetConfigPopupMenu(Popup.get());
  Card->SetConfigMenuItem(MenuItem.get());
  Card->SetConfigMaxPort(2);
  EXPECT_EQ(Card->ConfigPopupMenu(), Popup.get()) << "the values are stored";
  EXPECT_EQ(Card->ConfigMaxPort(), 2);
  EXPECT_EQ(Entries(Items()), (std::vector<Entry>{{"Host entry", 0}}));
  EXPECT_EQ(MenuItem->Count(), 0);
  Popup->Popup(0, 0);
  EXPECT_TRUE(hostPopup);
  // Taking the menu away must not clear it either, as its only item was put there by the host.
  Card->SetConfigPopupMenu(nullptr);
  EXPECT_EQ(Entries(Items()), (std::vector<Entry>{{"Host entry", 0}})) << "nor cleared";
  // Detaches the item before it goes out of scope, because the menu lives longer than this test
  // body.
  Items().Delete(0);
}

TEST_F(ConfigMenu, EntriesAndHandlersGoWithTheComponent) {
  TMenuItem host(nullptr);
  host.Caption = "Host entry";
  Card->SetConfigPopupMenu(Popup.get());
  Card->SetConfigMenuItem(MenuItem.get());
  ActivateWithReaders();
  Items().Add(&host);
  // Destroys the component while both menus remain. Its entries and handlers must go with it, but
  // the host's own item has to stay.
  Card.reset();
  EXPECT_EQ(Entries(Items()), (std::vector<Entry>{{"Host entry", 0}}));
  EXPECT_EQ(MenuItem->Count(), 0);
  EXPECT_FALSE(static_cast<bool>(Popup->OnPopup));
  EXPECT_FALSE(static_cast<bool>(MenuItem->OnClick));
  // Opening and clicking afterwards would call into the destroyed component if a handler had been
  // left behind.
  Popup->Popup(0, 0);
  MenuItem->Click();
  Items().Delete(0);
}

// The host may destroy its menus before the component: the component
// forgets them and goes on without them.
TEST_F(ConfigMenu, MenusDestroyedBeforeTheComponent) {
  Card->SetConfigPopupMenu(Popup.get());
  Card->SetConfigMenuItem(MenuItem.get());
  ActivateWithReaders();
  Popup.reset();
  // The component must notice the destruction by itself, as nothing resets the property here; the
  // other menu stays assigned until it is destroyed too.
  EXPECT_EQ(Card->ConfigPopupMenu(), nullptr);
  EXPECT_NE(Card->ConfigMenuItem(), nullptr);
  MenuItem.reset();
  EXPECT_EQ(Card->ConfigMenuItem(), nullptr);
  Notify(dnDeviceListChange); // rebuilds without any menu
  Card->SetConfigMaxPort(2);
  EXPECT_TRUE(ErrorBox.empty());
}

// A host that shows the menu keeps the serials of the entries it shows and
// looks the chosen one up once the menu closes: a rebuild meanwhile leaves
// none of them to be found, whatever the new entries' addresses.
TEST_F(ConfigMenu, ShownEntriesAreFoundBySerialOnlyWhileTheMenuHoldsThem) {
  Card->SetConfigPopupMenu(Popup.get());
  ActivateWithReaders();
  // Serials are kept instead of pointers because a new entry may be given the address of a
  // destroyed one, which a pointer could not tell apart.
  std::vector<uint64_t> shown;
  for (int i = 0; i < Items().Count(); ++i)
    shown.push_back(Items().Items(i)->Serial());
  EXPECT_EQ(Items().FindSerial(shown[1]), Find(Items(), "COM2"));
  Notify(dnDeviceListChange);
  Notify(dnDeviceListChange); // the first rebuild's entries are destroyed here
  ASSERT_EQ(Entries(Items()), Com4TwoReaders);
  for (const uint64_t serial : shown)
    EXPECT_EQ(Items().FindSerial(serial), nullptr) << "serial " << serial;
  const std::size_t before = Fake.CallCount();
  // The new COM2 entry has a serial of its own, is found by it and works like the old one.
  Items().FindSerial(Find(Items(), "COM2")->Serial())->Click();
  EXPECT_EQ(Fake.Commands(before), std::vector<std::string>{"Device,SearchComPort,2"});
}

// A click whose command lets notifications in may see the menu rebuilt
// under it; the clicked entry must survive until the click is over.
TEST_F(ConfigMenu, RebuildDuringAClick) {
  Card->SetConfigPopupMenu(Popup.get());
  ActivateWithReaders();
  // Changed after activation, so the menu still shows the old readers until the notification makes
  // the component read the list again.
  Fake.Reply("Device,List,", "Reader X\r\n");
  TMenuItem* clicked = Find(Items(), "Reader A");
  CommandHook = [&](const std::string& command) {
    // Reacts to the click's own command only, since commands sent by the rebuild pass through this
    // hook as well and must not post further notifications.
    if (command == "Device,Select,0") {
      PostMessageA(Card->NotifyWnd(), WM_CARDNOTIFY, dnDeviceListChange, 0);
      // Delivers the posted message here, while the click's handler is still running, so the
      // rebuild happens underneath it.
      Application->ProcessMessages();
    }
  };
  clicked->Click();
  CommandHook = nullptr;
  EXPECT_TRUE(ErrorBox.empty());
  EXPECT_EQ(Entries(Items()).back(), (Entry{"Reader X", 1}));
  // The clicked entry has left the menu; its address serves only for the search.
  EXPECT_EQ(Items().IndexOf(clicked), -1);
  // The next rebuild, with no click under way, disposes of the old entries.
  Card->SetConfigMaxPort(1);
  // COM1, a separator, Autoselect, a second separator and Reader X.
  EXPECT_EQ(Entries(Items()).size(), 5u);
}

} // namespace
