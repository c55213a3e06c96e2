// Menu items and pop-up menus of the component model. The host renders them.
#pragma once

#include "platform/Classes.h"

#include <cstdint>
#include <functional>

class TMenuItem : public TComponent {
public:
  explicit TMenuItem(TComponent* AOwner);
  // Leaves its parent's menu and destroys its sub-items.
  ~TMenuItem() override;

  std::string Caption;
  int32_t Tag = 0;
  TNotifyEvent OnClick;
  bool Enabled = true;
  bool Checked = false;

  // A number that no other menu item of this run has had or will have, so
  // that one shown elsewhere (a host's rendering of the menu) can be looked
  // up again later without keeping its address.
  uint64_t Serial() const { return FSerial; }
  // The item with that serial among the sub-items, at any depth, or null.
  TMenuItem* FindSerial(uint64_t serial) const;

  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int index) const { return FItems.at(index); }
  TMenuItem* Parent() const { return FParent; }
  int IndexOf(const TMenuItem* item) const;
  // Appends item as the last sub-item, taking it out of any other menu.
  void Add(TMenuItem* item);
  // Removes the sub-item at index from this menu; the item is not destroyed.
  void Delete(int index);
  bool IsLine() const { return Caption == "-"; }
  // Fires OnClick with this item as Sender, unless the item is disabled.
  virtual void Click();

private:
  const uint64_t FSerial;
  TMenuItem* FParent = nullptr;
  std::vector<TMenuItem*> FItems;
};

class TPopupMenu : public TComponent {
public:
  explicit TPopupMenu(TComponent* AOwner);
  ~TPopupMenu() override;

  TMenuItem* Items() const { return FItems; }
  TNotifyEvent OnPopup;

  // Runs OnPopup, then asks the host to show the menu with its top-left
  // corner at the screen point (X, Y).
  void Popup(int X, int Y);

  using TPopupHook = std::function<void(TPopupMenu* menu, int X, int Y)>;
  static void SetPopupHook(TPopupHook hook);

private:
  TMenuItem* FItems;
};
