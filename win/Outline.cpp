// <windows.h> first; this file names nothing of the component.
#include <windows.h>

#include <commctrl.h>

#include "win/Outline.h"

#include <vector>

namespace {

// Fills a tree view with items and keeps the picture of each in step with its children and its
// expanded state. The constructor draws the pictures into an image list, in the order of the enum
// values, which serve as image indices, and registers Notified with the form. Each item's lParam
// is its index in FPaths, so items and paths are added and cleared together. Notified turns the
// tree's notifications into OnClick and OnDblClick and refreshes pictures after a branch opens or
// closes. TWinOutlineFill builds the tree through AddItem, parent before child.
enum TPicture : int { Leaf = 0, Closed = 1, Open = 2 };
constexpr int PictureSize = 16;

void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
  RECT box{left, top, right, bottom};
  HBRUSH brush = ::CreateSolidBrush(colour);
  ::FillRect(dc, &box, brush);
  ::DeleteObject(brush);
}

// Polygon joins the last point to the first, fills with the brush and edges with the pen. Both are
// selected out before they are deleted, as a GDI object must not be deleted while a device context
// holds it.
void Frame(HDC dc, const std::vector<POINT>& outline, COLORREF fill) {
  HBRUSH brush = ::CreateSolidBrush(fill);
  HPEN pen = ::CreatePen(PS_SOLID, 1, RGB(96, 64, 0));
  HGDIOBJ oldBrush = ::SelectObject(dc, brush);
  HGDIOBJ oldPen = ::SelectObject(dc, pen);
  ::Polygon(dc, outline.data(), static_cast<int>(outline.size()));
  ::SelectObject(dc, oldPen);
  ::SelectObject(dc, oldBrush);
  ::DeleteObject(pen);
  ::DeleteObject(brush);
}

// Draws picture on a background of key, the colour the image list masks.
void Draw(HDC dc, TPicture picture, COLORREF key) {
  // Whatever the picture leaves in the key colour becomes transparent in the image list.
  Fill(dc, 0, 0, PictureSize, PictureSize, key);
  switch (picture) {
  case Leaf: {
    HPEN pen = ::CreatePen(PS_SOLID, 1, RGB(64, 64, 64));
    HGDIOBJ oldPen = ::SelectObject(dc, pen);
    Frame(dc, {{3, 1}, {10, 1}, {13, 4}, {13, 14}, {3, 14}}, RGB(255, 255, 255));
    ::SelectObject(dc, pen);
    // Four text lines, at y 5, 7, 9 and 11; LineTo leaves out its end point, so they cover x 5 to
    // 10.
    for (int y = 5; y <= 11; y += 2) {
      ::MoveToEx(dc, 5, y, nullptr);
      ::LineTo(dc, 11, y);
    }
    ::SelectObject(dc, oldPen);
    ::DeleteObject(pen);
    break;
  }
  case Closed:
    Frame(dc, {{1, 3}, {6, 3}, {7, 4}, {14, 4}, {14, 13}, {1, 13}}, RGB(240, 200, 80));
    break;
  case Open:
    Frame(dc, {{1, 3}, {6, 3}, {7, 4}, {13, 4}, {13, 6}, {1, 6}}, RGB(240, 200, 80));
    Frame(dc, {{1, 13}, {3, 7}, {15, 7}, {13, 13}}, RGB(255, 230, 140));
    break;
  }
}

HTREEITEM Node(TTreeNode item) {
  return reinterpret_cast<HTREEITEM>(item);
}

constexpr UINT_PTR KeysSubclass = 2;

// The keypad's key of a character that opens or closes a branch, or 0.
WPARAM BranchKey(WPARAM character) {
  switch (character) {
  case '+':
    return VK_ADD; // open
  case '-':
    return VK_SUBTRACT; // close
  case '*':
    return VK_MULTIPLY; // open the whole branch
  default:
    return 0;
  }
}

// '+', '-' and '*' typed from either keyboard are the tree view's keypad
// keys; the keypad's own keys act through the character they type, so
// that each acts once.
LRESULT CALLBACK KeysProc(HWND tree, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  switch (msg) {
  case WM_KEYDOWN:
    if (wParam == VK_ADD || wParam == VK_SUBTRACT || wParam == VK_MULTIPLY)
      return 0;
    break;
  case WM_CHAR:
    if (const WPARAM key = BranchKey(wParam); key != 0)
      return ::DefSubclassProc(tree, WM_KEYDOWN, key, lParam);
    break;
  case WM_NCDESTROY:
    ::RemoveWindowSubclass(tree, KeysProc, KeysSubclass);
    break;
  default:
    break;
  }
  return ::DefSubclassProc(tree, msg, wParam, lParam);
}

} // namespace

// The three pictures, made once per outline.
struct TWinOutline::TImages {
  // A tree view does not destroy the image list it is given, so the list is owned here.
  HIMAGELIST list = nullptr;
  ~TImages() {
    if (list != nullptr)
      ::ImageList_Destroy(list);
  }
};

TWinOutline::TWinOutline(TFormWindow& form, TControlId tree)
    : FTree(form.Control(tree)), FImages(std::make_unique<TImages>()) {
  constexpr COLORREF key = RGB(255, 0, 255);
  FImages->list = ::ImageList_Create(PictureSize, PictureSize, ILC_COLOR24 | ILC_MASK, 3, 0);
  if (FImages->list != nullptr) {
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    for (const TPicture picture : {Leaf, Closed, Open}) {
      HBITMAP bitmap = ::CreateCompatibleBitmap(screen, PictureSize, PictureSize);
      HGDIOBJ old = ::SelectObject(dc, bitmap);
      Draw(dc, picture, key);
      ::SelectObject(dc, old);
      ::ImageList_AddMasked(FImages->list, bitmap, key);
      ::DeleteObject(bitmap);
    }
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    ::SendMessageA(FTree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(FImages->list));
  }
  ::SendMessageA(FTree, TVM_SETITEMHEIGHT, ItemHeight, 0);
  ::SetWindowSubclass(FTree, KeysProc, KeysSubclass, 0);
  form.OnNotify(tree, [this](void* header) { return Notified(header); });
}

TWinOutline::~TWinOutline() {
  if (::IsWindow(FTree)) {
    ::RemoveWindowSubclass(FTree, KeysProc, KeysSubclass);
    ::SendMessageA(FTree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
  }
}

TTreeNode TWinOutline::AddItem(TTreeNode parent, const std::string& text) {
  TVINSERTSTRUCTA insert{};
  insert.hParent = parent != nullptr ? Node(parent) : TVI_ROOT;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
  insert.item.pszText = const_cast<char*>(text.c_str());
  // The tree view asks for the picture whenever it draws the item, so that
  // the picture follows the branch, whoever opens or closes it.
  insert.item.iImage = I_IMAGECALLBACK;
  insert.item.iSelectedImage = I_IMAGECALLBACK;
  insert.item.lParam = static_cast<LPARAM>(FPaths.size());
  auto* item = reinterpret_cast<TTreeNode>(
      ::SendMessageA(FTree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
  if (item == nullptr)
    throw Exception("Cannot add the item " + text + " to the outline");
  FPaths.push_back(parent != nullptr ? ItemPath(parent) + "," + text : text);
  return item;
}

void TWinOutline::Clear() {
  ::SendMessageA(FTree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  FPaths.clear();
  FAdded.clear();
}

void TWinOutline::Added(const TTreeItem* parent, const TTreeItem& item) {
  TTreeNode above = parent == nullptr ? nullptr : FAdded[parent->id];
  FAdded.push_back(AddItem(above, item.name));
}

bool TWinOutline::SelectedPath(std::string& path) const {
  const TTreeNode item = Selected();
  if (item == nullptr)
    return false;
  path = ItemPath(item);
  return true;
}

TTreeNode TWinOutline::Selected() const {
  return reinterpret_cast<TTreeNode>(::SendMessageA(FTree, TVM_GETNEXTITEM, TVGN_CARET, 0));
}

std::string TWinOutline::ItemPath(TTreeNode item) const {
  TVITEMA query{};
  query.mask = TVIF_PARAM;
  query.hItem = Node(item);
  // A null item, or one the tree does not know, has an empty path.
  if (item == nullptr ||
      ::SendMessageA(FTree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&query)) == 0)
    return {};
  const auto number = static_cast<std::size_t>(query.lParam);
  return number < FPaths.size() ? FPaths[number] : std::string();
}

TTreeNode TWinOutline::RowAtMessage() const {
  TVHITTESTINFO hit{};
  const DWORD at = ::GetMessagePos();
  hit.pt = {static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  ::ScreenToClient(FTree, &hit.pt);
  ::SendMessageA(FTree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  return reinterpret_cast<TTreeNode>(hit.hItem);
}

void TWinOutline::Toggle(TTreeNode item) const {
  if (item == nullptr)
    return;
  ::SendMessageA(FTree, TVM_EXPAND, TVE_TOGGLE, reinterpret_cast<LPARAM>(item));
}

int TWinOutline::PictureOf(TTreeNode item, unsigned state) const {
  const bool branch =
      ::SendMessageA(FTree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)) != 0;
  return !branch ? Leaf : (state & TVIS_EXPANDED) != 0 ? Open : Closed;
}

intptr_t TWinOutline::Notified(void* header) {
  const auto* notify = static_cast<const NMHDR*>(header);
  switch (notify->code) {
  case NM_CLICK: {
    // The tree view reports the click before it selects the item: the item
    // of the row under the mouse (its picture, its text or beside them) is
    // selected first, so that the handler sees it. Below the rows the
    // current item stays; before any choice that is the first.
    HTREEITEM row = Node(RowAtMessage());
    if (row == nullptr && Selected() == nullptr)
      row = reinterpret_cast<HTREEITEM>(::SendMessageA(FTree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    if (row != nullptr) {
      FClicking = true;
      ::SendMessageA(FTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(row));
      FClicking = false;
    }
    if (OnClick)
      OnClick();
    return 0;
  }
  case NM_DBLCLK: {
    // The row is found before the handler runs: an error box in it takes
    // other messages.
    const TTreeNode row = RowAtMessage();
    if (OnDblClick)
      OnDblClick();
    Toggle(row); // anywhere on the row, not only on its text
    return 1;
  }
  case NM_RETURN:
    Toggle(Selected());
    return 1;
  case TVN_SELCHANGEDA:
  case TVN_SELCHANGEDW: {
    const auto* change = reinterpret_cast<const NMTREEVIEWA*>(header);
    if (!FClicking && change->action == TVC_BYKEYBOARD && OnClick)
      OnClick();
    return 0;
  }
  case TVN_GETDISPINFOA:
  case TVN_GETDISPINFOW: {
    // The item's hItem and state are given, the picture is asked for.
    auto* info = static_cast<NMTVDISPINFOA*>(header);
    if ((info->item.mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE)) != 0) {
      const int picture =
          PictureOf(reinterpret_cast<TTreeNode>(info->item.hItem), info->item.state);
      info->item.iImage = picture;
      info->item.iSelectedImage = picture;
    }
    return 0;
  }
  default:
    return 0;
  }
}
