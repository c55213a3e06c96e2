// TSmartCard's device configuration menu: the entries it keeps in the
// host's pop-up menu or menu item, their check mark and their clicks.
#include "component/DulmoC32.h"

#include "platform/Finally.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace {

// The whole text as a decimal integer, or false.
bool ParseInteger(const std::string& text, int32_t& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+')
    ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last && first != last;
}

// A choice's menu entry carries it in its tag: a COM port negated, 0 for
// Autoselect, a device's index plus one.
int32_t TagOf(TDeviceChoice::TKind kind, int32_t number) {
  switch (kind) {
  case TDeviceChoice::TKind::ComPort:
    return -number;
  case TDeviceChoice::TKind::Auto:
    return 0;
  case TDeviceChoice::TKind::Device:
    return number + 1;
  }
  return 0;
}

TDeviceChoice ChoiceOfTag(int32_t tag) {
  TDeviceChoice choice;
  if (tag < 0) {
    choice.kind = TDeviceChoice::TKind::ComPort;
    choice.number = static_cast<int32_t>(-int64_t{tag}); // no entry of ours has INT32_MIN
  } else if (tag > 0) {
    choice.kind = TDeviceChoice::TKind::Device;
    choice.number = tag - 1;
  }
  return choice;
}

} // namespace

// Sets one of the two menu properties: the items leave the menus, the new
// menu is watched, the old one no longer where neither property refers to
// it, and the items go onto the menus as they are now.
template <class TMenu> void TSmartCard::SetConfigMenu(TMenu*& field, TMenu* value) {
  ClearConfigMenu();
  TMenu* old = field;
  field = value;
  if (value != nullptr)
    value->FreeNotification(this);
  ForgetMenu(old);
  BuildConfigMenu();
}

void TSmartCard::SetConfigPopupMenu(TPopupMenu* value) {
  SetConfigMenu(FConfigPopupMenu, value);
}

void TSmartCard::SetConfigMenuItem(TMenuItem* value) {
  SetConfigMenu(FConfigMenuItem, value);
}

// Stops watching a menu that neither property refers to any more.
void TSmartCard::ForgetMenu(TComponent* menu) {
  if (menu != nullptr && menu != FConfigPopupMenu && menu != FConfigMenuItem)
    menu->RemoveFreeNotification(this);
}

void TSmartCard::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove)
    return;
  if (AComponent == FConfigPopupMenu)
    FConfigPopupMenu = nullptr;
  if (AComponent == FConfigMenuItem)
    FConfigMenuItem = nullptr;
}

// Takes the handlers that building installed off the host's menus, which
// may outlive this component.
void TSmartCard::UnhookMenus() {
  if (Designing())
    return;
  if (FConfigPopupMenu != nullptr)
    FConfigPopupMenu->OnPopup = nullptr;
  if (FConfigMenuItem != nullptr)
    FConfigMenuItem->OnClick = nullptr;
}

void TSmartCard::SetConfigMaxPort(int32_t value) {
  FConfigMaxPort = value;
  BuildConfigMenu();
}

// Takes every item out of menu. Our own entries are destroyed later, at a
// moment when none of them can be in the middle of its click.
void TSmartCard::RemoveMenuItems(TMenuItem* menu) {
  while (menu->Count() > 0) {
    TMenuItem* item = menu->Items(0);
    menu->Delete(0);
    if (item->Owner() == this)
      FRetiredItems.push_back(item);
  }
}

void TSmartCard::BuildConfigMenu() {
  if (FMenuBuilding)
    return;
  FMenuBuilding = true;
  Finally done([this] { FMenuBuilding = false; });
  if (Designing())
    return;
  if (FConfigPopupMenu == nullptr && FConfigMenuItem == nullptr)
    return;
  if (FItemClicks == 0) {
    for (TMenuItem* item : FRetiredItems)
      delete item;
    FRetiredItems.clear();
  }
  const TNotifyEvent popup = [this](TObject* Sender) { ConfigMenuPopup(Sender); };
  const TNotifyEvent click = [this](TObject* Sender) { ConfigItemClick(Sender); };
  if (FConfigPopupMenu != nullptr) {
    FConfigPopupMenu->OnPopup = popup;
    RemoveMenuItems(FConfigPopupMenu->Items());
  }
  if (FConfigMenuItem != nullptr) {
    FConfigMenuItem->OnClick = popup;
    RemoveMenuItems(FConfigMenuItem);
  }
  // The choices, with a separator before Autoselect and, while active,
  // one between it and the devices.
  for (const TDeviceChoice& choice : DeviceChoices()) {
    const bool automatic = choice.kind == TDeviceChoice::TKind::Auto;
    if (automatic)
      AddConfigItem("-", 0, nullptr);
    AddConfigItem(choice.caption, TagOf(choice.kind, choice.number), click);
    if (automatic && FActive)
      AddConfigItem("-", 0, nullptr);
  }
}

void TSmartCard::AddConfigItem(const std::string& caption, int32_t tag,
                               const TNotifyEvent& onClick) {
  const auto add = [&](TMenuItem* menu) {
    auto* item = new TMenuItem(this); // owned by this component
    item->Caption = caption;
    item->Tag = tag;
    item->OnClick = onClick;
    menu->Add(item);
  };
  if (FConfigPopupMenu != nullptr)
    add(FConfigPopupMenu->Items());
  if (FConfigMenuItem != nullptr)
    add(FConfigMenuItem);
}

void TSmartCard::ClearConfigMenu() {
  if (FMenuBuilding || Designing())
    return;
  if (FConfigMenuItem != nullptr) {
    RemoveMenuItems(FConfigMenuItem);
    FConfigMenuItem->OnClick = nullptr;
  }
  if (FConfigPopupMenu != nullptr) {
    RemoveMenuItems(FConfigPopupMenu->Items());
    FConfigPopupMenu->OnPopup = nullptr;
  }
}

std::vector<TDeviceChoice> TSmartCard::DeviceChoices() const {
  std::vector<TDeviceChoice> choices;
  const auto add = [&](TDeviceChoice::TKind kind, int32_t number, const std::string& caption) {
    const bool checked = FCheckTag.has_value() && TagOf(kind, number) == *FCheckTag;
    choices.push_back({kind, number, caption, checked});
  };
  for (int32_t n = 1; n <= FConfigMaxPort; ++n)
    add(TDeviceChoice::TKind::ComPort, n, "COM" + std::to_string(n));
  add(TDeviceChoice::TKind::Auto, 0, "Autoselect");
  if (FActive)
    for (int j = 0; j < FDeviceList.Count(); ++j)
      add(TDeviceChoice::TKind::Device, j, FDeviceList[j]);
  return choices;
}

void TSmartCard::RefreshDeviceChoices() {
  std::string reply;
  try {
    ExecShort(std::string(DulmoCmd::DeviceIndex), "", reply);
    if (!ParseInteger(reply, FDeviceIndex))
      FDeviceIndex = -1;
  } catch (...) {
    FDeviceIndex = -1;
  }
  // The tag of the entry to mark: the device's, index + 1. An index below
  // -1, or one whose tag does not fit, names no entry; -1 marks the tag
  // -100, which only a COM entry of a hundred ports or more carries.
  std::optional<int32_t> check;
  if (FDeviceIndex == -1)
    check = -100;
  else if (FDeviceIndex >= 0 && FDeviceIndex < INT32_MAX)
    check = FDeviceIndex + 1;
  ExecShort(std::string(DulmoCmd::DeviceMode), "", reply);
  if (reply == "auto")
    check = 0;
  FCheckTag = check;
}

void TSmartCard::ChooseDevice(const TDeviceChoice& choice) {
  std::string command;
  switch (choice.kind) {
  case TDeviceChoice::TKind::Auto:
    command = std::string(DulmoCmd::DeviceSelect) + "-1";
    break;
  case TDeviceChoice::TKind::ComPort:
    command = std::string(DulmoCmd::SearchComPort) + std::to_string(choice.number);
    break;
  case TDeviceChoice::TKind::Device:
    command = std::string(DulmoCmd::DeviceSelect) + std::to_string(choice.number);
    break;
  }
  std::string reply;
  ExecShort(command, "", reply);
}

// Every entry whose tag is the current choice's is marked, every other one
// unmarked.
void TSmartCard::MarkConfigItems(TMenuItem* menu) const {
  for (int i = 0; i < menu->Count(); ++i)
    menu->Items(i)->Checked = FCheckTag.has_value() && menu->Items(i)->Tag == *FCheckTag;
}

void TSmartCard::ConfigMenuPopup(TObject* /*Sender*/) {
  RefreshDeviceChoices();
  if (FConfigMenuItem != nullptr)
    MarkConfigItems(FConfigMenuItem);
  if (FConfigPopupMenu != nullptr)
    MarkConfigItems(FConfigPopupMenu->Items());
}

void TSmartCard::ConfigItemClick(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (item == nullptr)
    return;
  item->Enabled = false;
  ++FItemClicks;
  Finally reenable([this, item] {
    item->Enabled = true;
    --FItemClicks;
  });
  ChooseDevice(ChoiceOfTag(item->Tag));
}
