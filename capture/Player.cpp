#include "capture/Player.h"

#include "capture/System.h"

#include <string_view>

namespace capture {

namespace {

uint64_t Hash(const std::string& key) {
  return std::hash<std::string_view>()(key);
}

// Hands each call on to a function.
class EachCall : public recording::CaptureVisitor {
public:
  explicit EachCall(std::function<void(recording::PcscCall&)> take) : FTake(std::move(take)) {}
  void Begin(const recording::CaptureHeader& header) override { system = header.system; }
  bool Take(recording::PcscCall& call) override {
    if (!call.forwarded)
      FTake(call);
    return true;
  }
  recording::PcscSystem system = recording::PcscSystem::Linux;

private:
  std::function<void(recording::PcscCall&)> FTake;
};

} // namespace

bool Player::Load(const std::string& path, std::string& problem) {
  FPath = path;
  if (!ReadFile(path, FText, problem))
    return false;
  if (FText.compare(0, 3, "\xEF\xBB\xBF") == 0)
    FText.erase(0, 3);
  // The system comes with the header, before the first call.
  EachCall each([this](recording::PcscCall& call) {
    if (call.function == "pcsc_stringify_error") {
      const recording::PcscValue* code = recording::Find(call.in, recording::PcscField::Error);
      const recording::PcscValue* said = recording::Find(call.out, recording::PcscField::Text);
      if (code != nullptr && said != nullptr)
        FTexts.emplace(static_cast<uint32_t>(code->number), said->bytes);
      return;
    }
    const auto index = static_cast<uint32_t>(FCalls.size());
    Recorded recorded;
    recorded.line = static_cast<uint32_t>(call.line);
    recorded.contents = recording::TookPointers(call.result);
    FCalls.push_back(recorded);
    Group& group = FGroups[Hash(Key(call.function, call.in, false))];
    group.order.push_back(index);
    if (recorded.contents)
      group.byFull[Hash(Key(call.function, call.in, true))].push_back(index);
  });
  FSystem = recording::PcscSystem::Linux;
  if (!recording::ReadCapture(FText, path, each, problem))
    return false;
  FSystem = each.system;
  FLines.push_back(0);
  for (std::size_t i = FText.find('\n'); i != std::string::npos; i = FText.find('\n', i + 1))
    FLines.push_back(i + 1);
  FUsed.assign(FCalls.size(), false);
  return true;
}

std::string Player::Key(const std::string& function, const std::vector<recording::PcscArgument>& in,
                        bool contents) const {
  std::vector<recording::PcscArgument> kept;
  kept.reserve(in.size());
  for (const recording::PcscArgument& argument : in)
    if (recording::TellsCallsApart(argument.field) &&
        (contents || !recording::PointsIntoProgram(argument.field)))
      kept.push_back(argument);
  std::string key = function;
  recording::AppendArguments(key, kept, FSystem);
  return key;
}

bool Player::Read(uint32_t index, recording::PcscCall& call) const {
  const std::size_t line = FCalls[index].line;
  if (line == 0 || line > FLines.size())
    return false;
  const std::size_t start = FLines[line - 1];
  std::size_t end = line < FLines.size() ? FLines[line] - 1 : FText.size();
  if (end > start && FText[end - 1] == '\r')
    --end;
  std::string error;
  return recording::ParseCaptureCall(std::string_view(FText).substr(start, end - start), FSystem,
                                     call, error);
}

bool Player::Take(std::deque<uint32_t>& queue, const std::string& key, bool contents,
                  recording::PcscCall& answer) {
  while (!queue.empty() && FUsed[queue.front()])
    queue.pop_front();
  for (const uint32_t index : queue) {
    // The hashes name the place; the line itself says whether it is the
    // call asked (two keys may share a hash).
    if (FUsed[index] || !Read(index, answer) || Key(answer.function, answer.in, contents) != key)
      continue;
    FUsed[index] = true;
    return true;
  }
  return false;
}

bool Player::Answer(const std::string& function,
                    const std::vector<recording::PcscArgument>& scalars, const Contents& contents,
                    recording::PcscCall& answer, std::string& asked) {
  std::vector<recording::PcscArgument> all;
  const auto notRecorded = [&] {
    if (all.empty())
      contents(all);
    asked = function;
    recording::AppendArguments(asked, all, FSystem);
    return false;
  };
  const std::string scalarKey = Key(function, scalars, false);
  const std::lock_guard<std::mutex> lock(FLock);
  const auto group = FGroups.find(Hash(scalarKey));
  if (group == FGroups.end())
    return notRecorded();
  std::deque<uint32_t>& order = group->second.order;
  while (!order.empty() && FUsed[order.front()])
    order.pop_front();
  if (order.empty())
    return notRecorded();
  if (!FCalls[order.front()].contents)
    return Take(order, scalarKey, false, answer) || notRecorded();
  contents(all);
  const std::string fullKey = Key(function, all, true);
  const auto full = group->second.byFull.find(Hash(fullKey));
  if (full == group->second.byFull.end())
    return notRecorded();
  return Take(full->second, fullKey, true, answer) || notRecorded();
}

std::size_t Player::Unused(std::string& first) {
  const std::lock_guard<std::mutex> lock(FLock);
  std::size_t count = 0;
  for (std::size_t i = 0; i < FCalls.size(); ++i) {
    if (FUsed[i])
      continue;
    if (count++ == 0) {
      recording::PcscCall call;
      first = FPath + ":" + std::to_string(FCalls[i].line) +
              (Read(static_cast<uint32_t>(i), call) ? " " + call.function : std::string());
    }
  }
  return count;
}

const std::string* Player::Text(uint32_t code) const {
  const auto text = FTexts.find(code);
  return text != FTexts.end() ? &text->second : nullptr;
}

} // namespace capture
