/*
 * Links menu items into a tree that exists beside component ownership; an item being destroyed
 * leaves both. Add and Delete keep an item's parent pointer in step with its parent's list.
 * Showing a popup is left to one process-wide hook, and without it Popup only fires OnPopup.
 */
#include "platform/Menus.h"

#include <algorithm>
#include <atomic>

namespace {
TPopupMenu::TPopupHook& PopupHook() {
  static TPopupMenu::TPopupHook hook;
  return hook;
}

// Starts at 1, so no item gets serial 0.
std::atomic<uint64_t> NextSerial{1};
} // namespace

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), FSerial(NextSerial++) {}

TMenuItem::~TMenuItem() {
  if (FParent != nullptr)
    FParent->Delete(FParent->IndexOf(this));
  while (!FItems.empty())
    delete FItems.back(); // leaves this menu and its owner as it goes
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

TMenuItem* TMenuItem::FindSerial(uint64_t serial) const {
  for (TMenuItem* item : FItems) {
    if (item->FSerial == serial)
      return item;
    if (TMenuItem* found = item->FindSerial(serial))
      return found;
  }
  return nullptr;
}

void TMenuItem::Add(TMenuItem* item) {
  if (item == nullptr || item == this)
    return;
  // An item is in one menu at a time; adding it again to the same menu moves it to the end.
  if (item->FParent != nullptr)
    item->FParent->Delete(item->FParent->IndexOf(item));
  FItems.push_back(item);
  item->FParent = this;
}

// Only detaches the item, without destroying it. The -1 that IndexOf gives for an unknown item is
// ignored.
void TMenuItem::Delete(int index) {
  if (index < 0 || index >= Count())
    return;
  FItems[static_cast<std::size_t>(index)]->FParent = nullptr;
  FItems.erase(FItems.begin() + index);
}

void TMenuItem::Click() {
  if (Enabled && OnClick)
    OnClick(this);
}

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) {}

TPopupMenu::~TPopupMenu() = default; // FItems is owned as a component

void TPopupMenu::Popup(int X, int Y) {
  if (OnPopup)
    OnPopup(this);
  if (PopupHook())
    PopupHook()(this, X, Y);
}

void TPopupMenu::SetPopupHook(TPopupHook hook) {
  PopupHook() = std::move(hook);
}
