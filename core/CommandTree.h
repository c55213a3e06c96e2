// The walk of the server's command tree: "System,Comands," for the top
// level, then "System,Comands," and each item's path, depth first, each
// item's children before its next sibling, so that the items are walked in
// the order of the finished tree's numbering. A session that is recorded
// (core/Recorder.h) keeps each query with its lines, so that a replay of
// the recording shows the same tree.
//
// A query is a command and so holds at most 255 characters: an item whose
// path leaves no room is asked with its query cut to 255 characters, as
// the window always asked it. Such a query no longer names the item, so its
// answer cannot be the item's children: when it brings lines, or fails,
// the walk ends with ETreeTooDeep. A server whose tree goes deeper than a
// command can name is walked as far as commands reach, and no further.
#pragma once

#include "platform/Classes.h"

#include <cstddef>
#include <string>

class TSmartCard;

struct TTreeItem {
  std::size_t id = 0; // numbered as the items come, from 0
  std::string path;   // its text and those of its ancestors, top-level first, joined by ','
  std::string name;   // its own text: one line of its parent's reply
  int depth = 0;      // 0 at the top level
};

// What a front end does with the tree as it is walked.
class TTreeVisitor {
public:
  virtual ~TTreeVisitor() = default;
  // item has come, a line of the reply to parent's query (none: the top
  // level); the lines of one reply come in their order.
  virtual void Added(const TTreeItem* parent, const TTreeItem& item) = 0;
  // item's own query has been answered (leaf: with no lines); its children
  // come next.
  virtual void Walked(const TTreeItem& /*item*/, bool /*leaf*/) {}
  // Asked before each item: true ends the walk there.
  virtual bool Stopped() { return false; }
};

// The walk ended at an item that no command can name.
class ETreeTooDeep : public Exception {
public:
  explicit ETreeTooDeep(const std::string& path);
};

// Walks the tree of card's server, each query's lines put into reply (no
// list: nothing is asked). A failing query ends the walk with the
// component's error; what was added so far stays with the visitor.
void WalkCommandTree(TSmartCard& card, TStringList* reply, TTreeVisitor& visitor);
