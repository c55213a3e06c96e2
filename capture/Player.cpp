#include "capture/Player.h"

#include "capture/System.h"

namespace capture {

namespace {

class Collect : public recording::CaptureVisitor {
public:
  explicit Collect(std::vector<recording::PcscCall>& calls) : FCalls(calls) {}
  void Begin(const recording::CaptureHeader& header) override { system = header.system; }
  bool Take(recording::PcscCall& call) override {
    if (!call.forwarded)
      FCalls.push_back(std::move(call));
    return true;
  }
  recording::PcscSystem system = recording::PcscSystem::Linux;

private:
  std::vector<recording::PcscCall>& FCalls;
};

} // namespace

bool Player::Load(const std::string& path, std::string& problem) {
  FPath = path;
  std::string text;
  if (!ReadFile(path, text, problem))
    return false;
  Collect collect(FCalls);
  if (!recording::ReadCapture(text, path, collect, problem))
    return false;
  FSystem = collect.system;
  FUsed.assign(FCalls.size(), false);
  FContents.assign(FCalls.size(), false);
  for (std::size_t i = 0; i < FCalls.size(); ++i) {
    const recording::PcscCall& call = FCalls[i];
    if (call.function == "pcsc_stringify_error") {
      const recording::PcscValue* code = recording::Find(call.in, recording::PcscField::Error);
      const recording::PcscValue* said = recording::Find(call.out, recording::PcscField::Text);
      if (code != nullptr && said != nullptr)
        FTexts.emplace(static_cast<uint32_t>(code->number), said->bytes);
      FUsed[i] = true;
      continue;
    }
    Group& group = FGroups[Key(call.function, call.in, false)];
    group.order.push_back(i);
    FContents[i] = recording::TookPointers(call.result);
    if (FContents[i])
      group.byFull[Key(call.function, call.in, true)].push_back(i);
  }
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

void Player::Drop(std::deque<std::size_t>& queue, const std::vector<bool>& used) {
  while (!queue.empty() && used[queue.front()])
    queue.pop_front();
}

const recording::PcscCall* Player::Answer(const std::string& function,
                                          const std::vector<recording::PcscArgument>& scalars,
                                          const Contents& contents, std::string& asked) {
  std::vector<recording::PcscArgument> all;
  const auto notRecorded = [&] {
    if (all.empty())
      contents(all);
    asked = function;
    recording::AppendArguments(asked, all, FSystem);
    return nullptr;
  };
  const std::string scalarKey = Key(function, scalars, false);
  const std::lock_guard<std::mutex> lock(FLock);
  const auto group = FGroups.find(scalarKey);
  if (group == FGroups.end())
    return notRecorded();
  Drop(group->second.order, FUsed);
  if (group->second.order.empty())
    return notRecorded();
  std::size_t index = group->second.order.front();
  if (FContents[index]) {
    contents(all);
    const auto full = group->second.byFull.find(Key(function, all, true));
    if (full == group->second.byFull.end())
      return notRecorded();
    Drop(full->second, FUsed);
    if (full->second.empty())
      return notRecorded();
    index = full->second.front();
  }
  FUsed[index] = true;
  return &FCalls[index];
}

std::size_t Player::Unused(std::string& first) {
  const std::lock_guard<std::mutex> lock(FLock);
  std::size_t count = 0;
  for (std::size_t i = 0; i < FCalls.size(); ++i) {
    if (FUsed[i])
      continue;
    if (count++ == 0)
      first = FPath + ":" + std::to_string(FCalls[i].line) + " " + FCalls[i].function;
  }
  return count;
}

const std::string* Player::Text(uint32_t code) const {
  const auto text = FTexts.find(code);
  return text != FTexts.end() ? &text->second : nullptr;
}

} // namespace capture
