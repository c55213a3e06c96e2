// The command tree control: one column of items, each drawn with a picture
// (closed branch, open branch or leaf) beside its text, rows 16 pixels high.
// A click or a keyboard move of the selection raises OnClick; a double-click
// raises OnDblClick and then opens or closes the item's branch, as do Enter,
// '+', '-' and '*' on the selected item. The main window's rules fill it as
// they walk the server's command tree, and read the selected item's path.
#pragma once

#include "core/FormView.h"

#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

class TOutline : public QTreeWidget, public TOutlineView {
public:
  explicit TOutline(QWidget* parent = nullptr);

  static constexpr int ItemHeight = 16;

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;

  // Adds an item after the last top-level item, or as the last child of
  // parent; its branch starts closed.
  QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const QString& text);
  // The item's text and those of its ancestors, top-level first, joined by
  // the separator.
  static QString ItemPath(const QTreeWidgetItem* item, QChar separator = QLatin1Char(','));
  // Item by its pre-order number, 1 .. ItemCount(); null outside.
  QTreeWidgetItem* Item(int number) const;
  int ItemCount() const { return static_cast<int>(FNumbered.size()); }

  // TOutlineView: each item added as it comes, and numbered once it is
  // walked, so that the numbers follow the walk.
  void Clear() override;
  void Added(const TTreeItem* parent, const TTreeItem& item) override;
  void Walked(const TTreeItem& item, bool leaf) override;
  void FillEnded(bool complete) override;
  bool SelectedPath(std::string& path) const override;

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void UpdatePicture(QTreeWidgetItem* item) const;
  void Toggle(QTreeWidgetItem* item);
  // Numbers every item in pre-order.
  void NumberAll();

  QIcon FLeafPicture;
  QIcon FClosedPicture;
  QIcon FOpenPicture;
  bool FPressed = false;
  bool FSkipRelease = false;
  std::vector<QTreeWidgetItem*> FNumbered; // by number, from 1
  std::vector<QTreeWidgetItem*> FAdded;    // by the walk's id
};
