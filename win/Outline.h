// The command tree on Win32: a tree view whose items carry a picture (a
// closed folder, an open folder, or a page for an item without children)
// beside their text, rows 16 pixels high. A click anywhere on a row, or a
// move of the selection by the keyboard, raises OnClick once the row's item
// is selected; a click below the rows raises it for the current item (the
// first, before any choice). A double-click on a row raises OnDblClick and
// then opens or closes the item's branch; on the selected item Enter opens or
// closes it, '+' opens, '-' closes and '*' opens the whole branch, from
// the main keyboard or the keypad. The main window's rules fill it as they
// walk the server's command tree, and read the selected item's path.
#pragma once

#include "core/FormView.h"
#include "win/FormWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _TREEITEM;
using TTreeNode = _TREEITEM*;

class TWinOutline : public TOutlineView {
public:
  static constexpr int ItemHeight = 16;

  // An outline over tree, a control of form, whose notifications it takes.
  TWinOutline(TFormWindow& form, TControlId tree);
  ~TWinOutline();
  TWinOutline(const TWinOutline&) = delete;
  TWinOutline& operator=(const TWinOutline&) = delete;

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;

  // Adds an item after the last top-level item, or as the last child of
  // parent; its branch starts closed.
  TTreeNode AddItem(TTreeNode parent, const std::string& text);
  int Count() const { return static_cast<int>(FPaths.size()); }
  // The selected item, or null.
  TTreeNode Selected() const;
  // The item's text and those of its ancestors, top-level first, joined by
  // ','.
  std::string ItemPath(TTreeNode item) const;

  // TOutlineView: each item added as it comes.
  void Clear() override;
  void Added(const TTreeItem* parent, const TTreeItem& item) override;
  bool SelectedPath(std::string& path) const override;

private:
  intptr_t Notified(void* header);
  // The item of the row under the mouse at the message being handled, or
  // null below the rows.
  TTreeNode RowAtMessage() const;
  // Opens or closes the item's branch.
  void Toggle(TTreeNode item) const;
  // The picture of an item in that state (TVIS_EXPANDED).
  int PictureOf(TTreeNode item, unsigned state) const;

  TWinHandle FTree;
  struct TImages;
  std::unique_ptr<TImages> FImages;
  std::vector<std::string> FPaths; // by the item's number, kept in its lParam
  std::vector<TTreeNode> FAdded;   // by the walk's id
  bool FClicking = false;
};
