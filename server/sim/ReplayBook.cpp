#include "server/sim/ReplayBook.h"

#include "server/kit/Numbers.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace simserver {

namespace {

// The questions that the component asks by itself, folded, without the
// closing ','.
constexpr std::string_view StateQuestions[] = {
    "system,tasklist",  "device,list", "device,info", "device,info,index",
    "device,info,mode", "card,info",   "card,unlock",
};
constexpr std::string_view ServerQuestions[] = {"system,info", "system,info,version",
                                                "system,comands"};

constexpr uint64_t HashStart = 1469598103934665603ull;

uint64_t Mix(uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// Command and request apart: "ab" with "c" is not "a" with "bc".
uint64_t KeyHash(std::string_view command, std::string_view request) {
  const char length = static_cast<char>(command.size());
  return Mix(Mix(Mix(HashStart, std::string_view(&length, 1)), command), request);
}

std::string_view View(const recording::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

std::string CommandKey(std::string_view command) {
  if (!command.empty() && command.back() == ',')
    command.remove_suffix(1);
  return serverkit::FoldCase(command);
}

AnswerKind KindOf(std::string_view commandKey) {
  if (std::find(std::begin(StateQuestions), std::end(StateQuestions), commandKey) !=
      std::end(StateQuestions))
    return AnswerKind::State;
  for (const std::string_view question : ServerQuestions)
    if (commandKey == question)
      return AnswerKind::Server;
  // The tree, at every path.
  const std::string_view tree = ServerQuestions[2];
  if (commandKey.size() > tree.size() && commandKey.substr(0, tree.size()) == tree &&
      commandKey[tree.size()] == ',')
    return AnswerKind::Server;
  return AnswerKind::Moves;
}

// Takes the entries as the recording's reader hands them on.
class ReplayBook::Reader : public recording::Visitor {
public:
  explicit Reader(ReplayBook& book) : FBook(book) {}

  void Begin(const recording::Header& header) override { FBook.FHeader = header; }

  bool Take(recording::Entry& entry) override {
    if (entry.kind == recording::Entry::Kind::Command)
      TakeCommand(entry);
    else
      TakeHappening(entry);
    return true;
  }

  // The commands' counts, by the hash of their keys.
  std::unordered_map<uint64_t, uint32_t> counts;

private:
  uint32_t Put(std::string_view bytes) {
    const auto at = static_cast<uint32_t>(FBook.FStore.size());
    FBook.FStore.append(bytes);
    return at;
  }

  void TakeCommand(const recording::Entry& entry) {
    const recording::Exchange& exchange = entry.exchange;
    const std::string command = CommandKey(exchange.command);
    ReplayBook::Answer answer;
    answer.at = Put(command);
    Put(View(exchange.request));
    Put(exchange.failed ? std::string_view(exchange.errorText) : View(exchange.reply));
    answer.commandLength = static_cast<uint8_t>(command.size());
    answer.requestLength = static_cast<uint32_t>(exchange.request.size());
    answer.replyLength =
        static_cast<uint32_t>(exchange.failed ? exchange.errorText.size() : exchange.reply.size());
    answer.happeningsBefore = static_cast<uint32_t>(FBook.FHappenings.size());
    answer.code = exchange.errorCode;
    answer.kind = KindOf(command);
    answer.failed = exchange.failed;
    answer.endUs = entry.atUs + exchange.tookUs;
    ++counts[KeyHash(command, {})];
    if (answer.kind == AnswerKind::Moves) {
      FAnchor = static_cast<int32_t>(FBook.FAnswers.size());
      FAnchorEnd = answer.endUs;
    }
    FBook.FAnswers.push_back(answer);
  }

  void TakeHappening(const recording::Entry& entry) {
    ReplayBook::Happening happening;
    happening.anchor = FAnchor;
    happening.afterUs = std::max<int64_t>(0, entry.atUs - FAnchorEnd);
    happening.isEvent = entry.kind == recording::Entry::Kind::Event;
    happening.event = entry.event;
    if (!happening.isEvent) {
      happening.at = Put(View(entry.card.atr));
      Put(entry.card.protocol);
      happening.atrLength = static_cast<uint32_t>(entry.card.atr.size());
      happening.protocolLength = static_cast<uint32_t>(entry.card.protocol.size());
    }
    FBook.FHappenings.push_back(happening);
  }

  ReplayBook& FBook;
  int32_t FAnchor = -1;
  int64_t FAnchorEnd = 0;
};

bool ReplayBook::Read(std::string_view text, const std::string& name, std::string& error) {
  *this = ReplayBook();
  // Room for every command at once (a line holds one at most): no copy
  // of the answers while they grow.
  std::size_t commands = 0;
  for (std::size_t at = text.find(" command "); at != std::string_view::npos;
       at = text.find(" command ", at + 1))
    ++commands;
  FAnswers.reserve(commands);
  Reader reader(*this);
  if (!recording::ReadRecording(text, name, reader, error) ||
      FStore.size() > std::numeric_limits<uint32_t>::max() ||
      FAnswers.size() > std::numeric_limits<uint32_t>::max()) {
    if (error.empty())
      error = name + ": too large to play back";
    *this = ReplayBook();
    return false;
  }
  FStore.shrink_to_fit();
  FAnswers.shrink_to_fit();
  FHappenings.shrink_to_fit();
  FCommands.assign(reader.counts.begin(), reader.counts.end());
  reader.counts = {};
  std::sort(FCommands.begin(), FCommands.end());

  // The index: by hash, then index; a run of one hash that holds more than
  // one command and request (two keys with the same hash) is ordered by
  // them, keeping the order of each one's answers.
  std::vector<std::pair<uint64_t, uint32_t>> order(FAnswers.size());
  for (uint32_t i = 0; i < FAnswers.size(); ++i)
    order[i] = {Hash(i), i};
  std::sort(order.begin(), order.end());
  FIndex.resize(order.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    FIndex[i] = order[i].second;
  for (std::size_t run = 0; run < order.size();) {
    std::size_t end = run + 1;
    bool mixed = false;
    while (end < order.size() && order[end].first == order[run].first) {
      mixed = mixed || Key(FIndex[end]) != Key(FIndex[run]) ||
              Command(FAnswers[FIndex[end]]) != Command(FAnswers[FIndex[run]]);
      ++end;
    }
    if (mixed)
      std::stable_sort(
          FIndex.begin() + static_cast<std::ptrdiff_t>(run),
          FIndex.begin() + static_cast<std::ptrdiff_t>(end), [this](uint32_t a, uint32_t b) {
            const auto left = std::make_pair(Command(FAnswers[a]), Request(FAnswers[a]));
            const auto right = std::make_pair(Command(FAnswers[b]), Request(FAnswers[b]));
            return left < right;
          });
    run = end;
  }
  return true;
}

std::span<const uint32_t> ReplayBook::Find(std::string_view commandKey,
                                           std::string_view request) const {
  const uint64_t hash = KeyHash(commandKey, request);
  const auto target = std::make_pair(commandKey, request);
  // Where an index lies against the key looked for: -1 before, 0 on, 1 after.
  const auto side = [&](uint32_t index) {
    const uint64_t own = Hash(index);
    if (own != hash)
      return own < hash ? -1 : 1;
    const auto key = std::make_pair(Command(FAnswers[index]), Request(FAnswers[index]));
    return key < target ? -1 : (target < key ? 1 : 0);
  };
  const auto first = std::partition_point(FIndex.begin(), FIndex.end(),
                                          [&](uint32_t index) { return side(index) < 0; });
  const auto last =
      std::partition_point(first, FIndex.end(), [&](uint32_t index) { return side(index) == 0; });
  return {FIndex.data() + (first - FIndex.begin()), static_cast<std::size_t>(last - first)};
}

std::size_t ReplayBook::Count(std::string_view commandKey) const {
  const uint64_t hash = KeyHash(commandKey, {});
  const auto it =
      std::lower_bound(FCommands.begin(), FCommands.end(), std::make_pair(hash, uint32_t{0}));
  return it != FCommands.end() && it->first == hash ? it->second : 0;
}

std::string_view ReplayBook::Command(const Answer& answer) const {
  return std::string_view(FStore).substr(answer.at, answer.commandLength);
}

std::string_view ReplayBook::Request(const Answer& answer) const {
  return std::string_view(FStore).substr(answer.at + answer.commandLength, answer.requestLength);
}

std::string_view ReplayBook::Reply(const Answer& answer) const {
  return std::string_view(FStore).substr(answer.at + answer.commandLength + answer.requestLength,
                                         answer.replyLength);
}

recording::Card ReplayBook::Card(const Happening& happening) const {
  const std::string_view store(FStore);
  const std::string_view atr = store.substr(happening.at, happening.atrLength);
  recording::Card card;
  card.atr.assign(atr.begin(), atr.end());
  card.protocol = store.substr(happening.at + happening.atrLength, happening.protocolLength);
  return card;
}

std::string_view ReplayBook::Key(uint32_t index) const {
  const Answer& answer = FAnswers[index];
  return std::string_view(FStore).substr(answer.at, answer.commandLength + answer.requestLength);
}

uint64_t ReplayBook::Hash(uint32_t index) const {
  const Answer& answer = FAnswers[index];
  return KeyHash(Command(answer), Request(answer));
}

} // namespace simserver
