// The command tree control: one column of items, each drawn with a picture
// (closed branch, open branch or leaf) beside its text, rows 16 pixels high.
// A click or a keyboard move of the selection raises OnClick; a double-click
// raises OnDblClick and then opens or closes the item's branch, as do Enter,
// '+', '-' and '*' on the selected item.
#pragma once

#include "core/CommandTree.h"

#include <QTreeWidget>

#include <functional>
#include <vector>

class TOutline : public QTreeWidget {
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

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void UpdatePicture(QTreeWidgetItem* item) const;
  void Toggle(QTreeWidgetItem* item);

  QIcon FLeafPicture;
  QIcon FClosedPicture;
  QIcon FOpenPicture;
  bool FPressed = false;
  bool FSkipRelease = false;
};

// An outline filled as the tool core walks the server's command tree: each
// item added as it comes, and appended to numbered once it is walked, so
// that numbered holds the items in the order of their numbers.
class TOutlineFill : public TTreeVisitor {
public:
  TOutlineFill(TOutline& outline, std::vector<QTreeWidgetItem*>& numbered)
      : FOutline(outline), FNumbered(numbered) {}

  void Added(const TTreeItem* parent, const TTreeItem& item) override;
  void Walked(const TTreeItem& item, bool leaf) override;

private:
  TOutline& FOutline;
  std::vector<QTreeWidgetItem*>& FNumbered;
  std::vector<QTreeWidgetItem*> FAdded; // by the walk's id
};
