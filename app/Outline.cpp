#include "app/Outline.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QStyle>
#include <QStyledItemDelegate>

#include <vector>

namespace {

// Keeps every row at the outline's fixed item height.
class TRowHeightDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(TOutline::ItemHeight);
    return size;
  }
};

} // namespace

TOutline::TOutline(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(1);
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setExpandsOnDoubleClick(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setIconSize(QSize(ItemHeight - 2, ItemHeight - 2));
  setItemDelegate(new TRowHeightDelegate(this));
  FLeafPicture = style()->standardIcon(QStyle::SP_FileIcon);
  FClosedPicture = style()->standardIcon(QStyle::SP_DirClosedIcon);
  FOpenPicture = style()->standardIcon(QStyle::SP_DirOpenIcon);
  // Expanding or collapsing by mouse, key or program call ends in one of these two signals, so the
  // picture needs no update in Toggle.
  connect(this, &QTreeWidget::itemExpanded, this,
          [this](QTreeWidgetItem* item) { UpdatePicture(item); });
  connect(this, &QTreeWidget::itemCollapsed, this,
          [this](QTreeWidgetItem* item) { UpdatePicture(item); });
}

QTreeWidgetItem* TOutline::AddItem(QTreeWidgetItem* parent, const QString& text) {
  // The tree (or the parent item) owns the new item.
  QTreeWidgetItem* item =
      parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  item->setText(0, text);
  item->setIcon(0, FLeafPicture);
  // Only the first child turns a leaf into a branch; for later children the parent's picture
  // already fits.
  if (parent != nullptr && parent->childCount() == 1)
    UpdatePicture(parent);
  return item;
}

QString TOutline::ItemPath(const QTreeWidgetItem* item, QChar separator) {
  std::vector<const QTreeWidgetItem*> chain;
  // Collected from the item upwards and read back in reverse: C under B under A gives "A,B,C", and
  // a null item gives an empty path.
  for (; item != nullptr; item = item->parent())
    chain.push_back(item);
  QString path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin())
      path += separator;
    path += (*it)->text(0);
  }
  return path;
}

void TOutline::UpdatePicture(QTreeWidgetItem* item) const {
  if (item->childCount() == 0)
    item->setIcon(0, FLeafPicture);
  else
    item->setIcon(0, item->isExpanded() ? FOpenPicture : FClosedPicture);
}

void TOutline::Toggle(QTreeWidgetItem* item) {
  if (item != nullptr && item->childCount() > 0)
    item->setExpanded(!item->isExpanded());
}

void TOutline::mousePressEvent(QMouseEvent* event) {
  QTreeWidget::mousePressEvent(event);
  // Pressing another button while the left one is held clears the mark, so the left release that
  // follows raises no OnClick.
  FPressed = event->button() == Qt::LeftButton;
}

void TOutline::mouseReleaseEvent(QMouseEvent* event) {
  QTreeWidget::mouseReleaseEvent(event);
  const bool click = FPressed && !FSkipRelease && event->button() == Qt::LeftButton;
  FPressed = false;
  FSkipRelease = false;
  if (click && OnClick)
    OnClick();
}

void TOutline::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QTreeWidget::mouseDoubleClickEvent(event);
    return;
  }
  // The first click of the pair has selected the item already; the release
  // that follows the double-click is no click of its own.
  FSkipRelease = true;
  FPressed = false;
  // Taken before the callback, which may change the tree: a persistent index follows its row and
  // turns invalid if the row is removed, so Toggle never gets a deleted item.
  const QPersistentModelIndex index(indexAt(event->position().toPoint()));
  if (OnDblClick)
    OnDblClick();
  if (index.isValid())
    Toggle(itemFromIndex(index));
}

void TOutline::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Toggle(currentItem());
    event->accept();
    return;
  }
  // Compared after the base class has handled the key; one that leaves the current item in place,
  // such as Up on the first row, raises no OnClick.
  const QPersistentModelIndex before(currentIndex());
  QTreeWidget::keyPressEvent(event);
  if (currentIndex() != before && currentIndex().isValid() && OnClick)
    OnClick();
}

QTreeWidgetItem* TOutline::Item(int number) const {
  if (number < 1 || number > ItemCount())
    return nullptr;
  return FNumbered[static_cast<std::size_t>(number - 1)];
}

void TOutline::Clear() {
  clear();
  FNumbered.clear();
  FAdded.clear();
}

void TOutline::Added(const TTreeItem* parent, const TTreeItem& item) {
  QTreeWidgetItem* above = parent == nullptr ? nullptr : FAdded[parent->id];
  FAdded.push_back(AddItem(
      above, QString::fromLatin1(item.name.data(), static_cast<qsizetype>(item.name.size()))));
}

void TOutline::Walked(const TTreeItem& item, bool /*leaf*/) {
  // The walk goes in the order of the numbering: FNumbered grows at its
  // end only.
  FNumbered.push_back(FAdded[item.id]);
}

void TOutline::FillEnded(bool complete) {
  // A failed walk leaves items that were added but not walked: number them
  // all.
  if (!complete)
    NumberAll();
  FAdded.clear();
}

void TOutline::NumberAll() {
  FNumbered.clear();
  std::vector<QTreeWidgetItem*> pending;
  for (int i = topLevelItemCount() - 1; i >= 0; --i)
    pending.push_back(topLevelItem(i));
  while (!pending.empty()) {
    QTreeWidgetItem* item = pending.back();
    pending.pop_back();
    FNumbered.push_back(item);
    for (int i = item->childCount() - 1; i >= 0; --i)
      pending.push_back(item->child(i));
  }
}

bool TOutline::SelectedPath(std::string& path) const {
  const QTreeWidgetItem* item = currentItem();
  if (item == nullptr)
    return false;
  path = ItemPath(item).toLatin1().toStdString();
  return true;
}
