// The device choices as data: what the component offers without any menu,
// which one the server has, how one is chosen, and the Config menu built
// from them.
#include "tests/component/SmartCardFixture.h"

namespace {

using TKind = TDeviceChoice::TKind;

// "COM2", "auto", "0 Reader A", with a '*' before the checked one.
std::vector<std::string> Shown(const std::vector<TDeviceChoice>& choices) {
  std::vector<std::string> shown;
  for (const TDeviceChoice& c : choices) {
    // Puts the mark into the text itself, so one comparison covers the order, the captions and the
    // checked state together.
    const std::string mark = c.checked ? "*" : "";
    switch (c.kind) {
    case TKind::ComPort:
      shown.push_back(mark + c.caption);
      // The number does not appear in the returned text, so its agreement with the caption is
      // checked here.
      EXPECT_EQ(c.caption, "COM" + std::to_string(c.number));
      break;
    case TKind::Auto:
      shown.push_back(mark + "auto");
      EXPECT_EQ(c.caption, "Autoselect");
      break;
    case TKind::Device:
      // The device number comes from the choice and not from its place in the list, so a wrong
      // number shows even when the captions are right.
      shown.push_back(mark + std::to_string(c.number) + " " + c.caption);
      break;
    }
  }
  return shown;
}

class DeviceChoices : public SmartCardTest {
protected:
  // The list is registered before activation, so that anything activation asks for already finds
  // three readers.
  void ActivateWithReaders() {
    Fake.Reply("Device,List,", "Reader A\r\nReader B\r\nReader C\r\n");
    Activate();
  }
  void ServerHas(const std::string& index, const std::string& mode) {
    Fake.Reply("Device,Info,Index,", index);
    Fake.Reply("Device,Info,Mode,", mode);
  }
};

TEST_F(DeviceChoices, OfferedWithoutAnyMenu) {
  Card->SetConfigMaxPort(2);
  EXPECT_EQ(Shown(Card->DeviceChoices()), (std::vector<std::string>{"COM1", "COM2", "auto"}));
  ActivateWithReaders();
  EXPECT_EQ(
      Shown(Card->DeviceChoices()),
      (std::vector<std::string>{"COM1", "COM2", "auto", "0 Reader A", "1 Reader B", "2 Reader C"}));
  // A limit of 0 removes the COM ports only; the automatic choice and the readers keep their order
  // and numbers.
  Card->SetConfigMaxPort(0);
  EXPECT_EQ(Shown(Card->DeviceChoices()),
            (std::vector<std::string>{"auto", "0 Reader A", "1 Reader B", "2 Reader C"}));
  EXPECT_EQ(Popup->Items()->Count(), 0) << "no menu was touched";
}

TEST_F(DeviceChoices, RefreshMarksTheServersChoice) {
  // The mode "auto" wins over the index. In manual mode index 1 marks the second reader, as
  // counting starts at 0, while 7 has no reader and "x" is no number, so neither marks anything.
  const struct {
    const char* index;
    const char* mode;
    int32_t maxPort;
    std::string checked; // as Shown writes it; empty: none
  } cases[] = {
      {"1", "manual", 4, "*1 Reader B"},
      {"2", "auto", 4, "*auto"},
      {"7", "manual", 4, ""},
      {"x", "manual", 4, ""},
      {"-1", "manual", 100, "*COM100"}, // the tag of index -1 is that of COM100
  };
  ActivateWithReaders();
  for (const auto& c : cases) {
    Card->SetConfigMaxPort(c.maxPort);
    ServerHas(c.index, c.mode);
    Card->RefreshDeviceChoices();
    // Gathers all the marked choices instead of stopping at the first, so a mark left over from
    // the case before would fail the comparison.
    std::vector<std::string> checked;
    for (const std::string& shown : Shown(Card->DeviceChoices()))
      if (shown[0] == '*')
        checked.push_back(shown);
    EXPECT_EQ(checked,
              c.checked.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.checked})
        << c.index << " " << c.mode;
  }
  // A failing mode query raises and leaves the mark where it was.
  Card->SetConfigMaxPort(4);
  ServerHas("2", "auto");
  Card->RefreshDeviceChoices();
  // The index now names the first reader, so a mark moved before the mode was known would be seen
  // leaving the automatic choice.
  Fake.Reply("Device,Info,Index,", "0");
  Fake.Fail("Device,Info,Mode,", "no mode");
  EXPECT_EQ(MessageOf([&] { Card->RefreshDeviceChoices(); }), "no mode");
  // With four COM ports at positions 0 to 3, position 4 is the automatic choice.
  EXPECT_EQ(Shown(Card->DeviceChoices())[4], "*auto");
}

TEST_F(DeviceChoices, ChoosingSendsTheChoicesCommand) {
  ActivateWithReaders();
  // Caption and mark are left blank because only kind and number decide the command. The automatic
  // choice sends -1 and not its own number 0.
  const struct {
    TDeviceChoice choice;
    const char* command;
  } cases[] = {
      {{TKind::ComPort, 7, "", false}, "Device,SearchComPort,7"},
      {{TKind::Auto, 0, "", false}, "Device,Select,-1"},
      {{TKind::Device, 2, "", false}, "Device,Select,2"},
  };
  for (const auto& c : cases) {
    const std::size_t before = Fake.CallCount();
    Card->ChooseDevice(c.choice);
    EXPECT_EQ(Fake.Commands(before), std::vector<std::string>{c.command});
    EXPECT_TRUE(Fake.Calls().back().requestNull);
  }
  // Registered for the beginning of the command, this failure also meets "Device,Select,9".
  Fake.Fail("Device,Select,", 3, "no such device");
  EXPECT_EQ(MessageOf([&] {
              Card->ChooseDevice({TKind::Device, 9, "", false});
            }),
            "no such device");
}

// The menu shows the choices, in their order, and marks what they mark.
TEST_F(DeviceChoices, ConfigMenuShowsTheChoices) {
  Card->SetConfigPopupMenu(Popup.get());
  ActivateWithReaders();
  ServerHas("1", "manual");
  // Opening the menu is what asks the server and sets the marks; the choices read below must agree
  // with it.
  Popup->Popup(0, 0);
  std::vector<std::string> entries;
  std::vector<std::string> checked;
  for (int i = 0; i < Popup->Items()->Count(); ++i) {
    const TMenuItem& item = *Popup->Items()->Items(i);
    // Separators exist only in the menu and have no counterpart among the choices.
    if (item.IsLine())
      continue;
    entries.push_back(item.Caption);
    if (item.Checked)
      checked.push_back(item.Caption);
  }
  std::vector<std::string> captions;
  std::vector<std::string> marked;
  for (const TDeviceChoice& choice : Card->DeviceChoices()) {
    captions.push_back(choice.caption);
    if (choice.checked)
      marked.push_back(choice.caption);
  }
  EXPECT_EQ(entries, captions);
  EXPECT_EQ(checked, marked);
  // The comparison above would also hold if nothing were marked on either side, so the marked
  // reader is named here.
  EXPECT_EQ(checked, std::vector<std::string>{"Reader B"});
}

} // namespace
