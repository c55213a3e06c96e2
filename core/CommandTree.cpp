#include "core/CommandTree.h"

#include "component/DulmoC32.h"
#include "component/DulmoComand.h"
#include "core/Outcome.h"
#include "core/Recorder.h"
#include "textconv/MyStr.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// How much of a path the message shows.
constexpr std::size_t ShownPath = 60;

// One query of the walk. A session that is recorded keeps it with the
// lines it brought (each ended by CR LF, as servers list them), so that a
// replay of the recording shows the same tree.
void Ask(TSmartCard& card, const std::string& query, TStringList* reply) {
  TRecorder* const recorder = RecorderOf(card);
  if (recorder == nullptr) {
    card.CommandToList(query, reply);
    return;
  }
  TOutcome outcome;
  outcome.start = std::chrono::steady_clock::now();
  std::string lines;
  try {
    card.CommandToList(query, reply);
  } catch (const Exception& e) {
    outcome.end = std::chrono::steady_clock::now();
    outcome.failed = true;
    outcome.code = card.LastResult() > 0 ? card.LastResult() : 0;
    outcome.errorText = e.Message();
    recorder->Command(query, nullptr, 0, outcome);
    throw;
  }
  outcome.end = std::chrono::steady_clock::now();
  for (const std::string& line : reply->Strings())
    lines += line + "\r\n";
  outcome.bytes = reinterpret_cast<const uint8_t*>(lines.data());
  outcome.length = lines.size();
  recorder->Command(query, nullptr, 0, outcome);
}

} // namespace

ETreeTooDeep::ETreeTooDeep(const std::string& path)
    : Exception("the command tree goes deeper than a command can name: " +
                path.substr(0, ShownPath) + "...") {}

void WalkCommandTree(TSmartCard& card, TStringList* reply, TTreeVisitor& visitor) {
  if (reply == nullptr)
    return;
  const std::string prefix(DulmoCmd::Comands);
  std::size_t next = 0;
  // Items wait here, the next one last: the children of the item just
  // walked go on top in reverse, so that the first of them comes next.
  std::vector<TTreeItem> pending;
  const auto addLines = [&](const TTreeItem* parent) {
    const std::size_t first = pending.size();
    for (const std::string& line : reply->Strings()) {
      TTreeItem item;
      item.id = next++;
      item.path = parent == nullptr ? line : parent->path + ',' + line;
      item.name = line;
      item.depth = parent == nullptr ? 0 : parent->depth + 1;
      visitor.Added(parent, item);
      pending.push_back(std::move(item));
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  };

  Ask(card, prefix, reply);
  addLines(nullptr);
  while (!pending.empty() && !visitor.Stopped()) {
    const TTreeItem item = std::move(pending.back());
    pending.pop_back();
    const std::string query = prefix + item.path;
    if (query.size() <= ShortTextMax) {
      Ask(card, query, reply);
    } else {
      try {
        Ask(card, ShortText(query), reply);
      } catch (const Exception&) {
        throw ETreeTooDeep(item.path);
      }
      if (reply->Count() > 0)
        throw ETreeTooDeep(item.path);
    }
    visitor.Walked(item, reply->Count() == 0);
    addLines(&item);
  }
}
