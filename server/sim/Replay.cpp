#include "server/sim/Replay.h"

#include "server/sim/Commands.h"
#include "server/sim/Connection.h"
#include "server/sim/ServerFile.h"

#include "component/DulmoComand.h"
#include "server/kit/Numbers.h"
#include "server/kit/Vocabulary.h"

#include <algorithm>
#include <chrono>

namespace simserver {

namespace {

using serverkit::CommandError;
using serverkit::Reply;

// The replay's own commands (the recording's are looked for before them).
enum ReplayCommand : int { CmdReplayVersion = 1, CmdReplayReset };

constexpr serverkit::CommandEntry VersionEntry{DulmoCommandPath(DulmoCmd::Version),
                                               CmdReplayVersion, 0, 0, ""};
constexpr serverkit::CommandEntry ResetEntry{CardResetPath, CmdReplayReset, 0, 1, "[warm|cold]"};

constexpr const serverkit::CommandEntry* OwnEntries[] = {
    &serverkit::ComandsEntry,    &serverkit::SystemInfoEntry,
    &serverkit::ErrTextEntry,    &VersionEntry,
    &serverkit::TaskListEntry,   &serverkit::AddHWndMsgEntry,
    &serverkit::DelHWndEntry,    &serverkit::DestroyEntry,
    &serverkit::DeviceListEntry, &serverkit::DeviceSelectEntry,
    &serverkit::DeviceInfoEntry, &serverkit::DeviceIndexEntry,
    &serverkit::DeviceModeEntry, &serverkit::CardInfoEntry,
    &serverkit::CardUnlockEntry, &ResetEntry,
};

// The most a state question's recorded answer may bring its events forward.
constexpr auto DueWithin = std::chrono::milliseconds(100);

// Whether the command's arguments fit it.
bool Fits(const serverkit::Route& route) {
  try {
    serverkit::RequireCommand(route);
    return true;
  } catch (const CommandError&) {
    return false;
  }
}

} // namespace

ReplaySource ReplayFromText(const std::string& file, std::string_view text) {
  ReplaySource source;
  source.name = file;
  if (text.size() > MaxRecordingBytes) {
    source.error = "Recording " + file + ": larger than 64 MiB";
    return source;
  }
  std::string problem;
  if (!source.book.Read(text, file, problem))
    source.error = "Recording " + problem;
  return source;
}

Replay::Replay(int32_t handle, serverkit::PostFn post, ReplaySource source)
    : serverkit::Connection(post), FHandle(handle), FName(std::move(source.name)),
      FError(std::move(source.error)), FBook(std::move(source.book)), FModel(FBook.Header()) {
  for (const serverkit::CommandEntry* entry : OwnEntries)
    FTree.Add(*entry);
  FGiven.resize(FBook.Answers().size());
  FindSegmentEnd();
}

// The timers hold this, so the replay is closed while its members still exist.
Replay::~Replay() {
  Close();
}

// The lock is given up before the base class closes, so a timer waiting for FMutex can go on, see
// FClosed and return.
void Replay::Close() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FClosed = true;
  }
  serverkit::Connection::Close();
}

// With an unusable recording, the one route let through here is the removal of a window.
void Replay::Admit(const serverkit::Route& route) {
  if (!FError.empty() && route.Id() != serverkit::CmdDelHWnd)
    throw CommandError(serverkit::ErrScenario, FError);
}

void Replay::WindowAdded(bool) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FClosed || FStarted)
    return;
  FStarted = true;
  const auto& happenings = FBook.Happenings();
  std::size_t end = FNext;
  while (end < happenings.size() && happenings[end].anchor < 0)
    ++end;
  Schedule(FNext, end, Clock::now());
}

std::optional<Reply> Replay::Preempt(const serverkit::Call& call) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FClosed)
    throw CommandError(serverkit::ErrClosed, "Connection closed");
  if (call.route.command.empty())
    return std::nullopt;
  const std::string key = CommandKey(call.route.command);
  const std::span<const uint32_t> recorded = FBook.Find(key, call.request);
  if (!recorded.empty()) {
    if (const std::optional<uint32_t> index = Choose(recorded, KindOf(key)))
      return Give(FBook.Answers()[*index]);
    return std::nullopt;
  }
  // Not recorded: the replay's own commands answer by themselves.
  if (call.route.entry != nullptr && Fits(call.route))
    return std::nullopt;
  NotRecorded(call);
}

std::optional<uint32_t> Replay::Choose(std::span<const uint32_t> recorded, AnswerKind kind) {
  const auto next = std::lower_bound(recorded.begin(), recorded.end(), FReached);
  switch (kind) {
  case AnswerKind::Moves:
    if (next == recorded.end()) // asked again: the last answer again
      return recorded.back();
    Reached(*next);
    return *next;
  case AnswerKind::Server: {
    // The answers given from the place on come first among those after it.
    const auto fresh =
        std::partition_point(next, recorded.end(), [this](uint32_t i) { return FGiven[i]; });
    return fresh == recorded.end() ? recorded.back() : NoteGiven(*fresh);
  }
  case AnswerKind::State:
    break;
  }
  return ChooseState(next, recorded.end());
}

uint32_t Replay::NoteGiven(uint32_t index) {
  FGiven[index] = true;
  return index;
}

// The first answer at the replay's place that was recorded in the state the
// events so far have made (or would have made with the events due now), and
// not given yet; asked again in that state, the last one given.
std::optional<uint32_t> Replay::ChooseState(std::span<const uint32_t>::iterator from,
                                            std::span<const uint32_t>::iterator end) {
  const auto& answers = FBook.Answers();
  const auto& happenings = FBook.Happenings();
  std::optional<uint32_t> given;
  for (auto it = from; it != end && *it < FSegmentEnd; ++it) {
    const std::size_t before = answers[*it].happeningsBefore;
    if (before < FNext)
      continue; // recorded before an event that has come since
    if (before == FNext) {
      if (!FGiven[*it])
        return NoteGiven(*it);
      given = *it;
      continue;
    }
    if (given)
      return given;
    // The events before it have been scheduled and are due at once.
    if (before > FScheduledEnd ||
        FBase + std::chrono::microseconds(happenings[before - 1].afterUs) >
            Clock::now() + DueWithin)
      return std::nullopt;
    Come(before - 1);
    return NoteGiven(*it);
  }
  return given;
}

Reply Replay::Execute(const serverkit::Call& call) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FClosed)
    throw CommandError(serverkit::ErrClosed, "Connection closed");
  return Own(call);
}

Reply Replay::Give(const ReplayBook::Answer& answer) const {
  const std::string_view bytes = FBook.Reply(answer);
  if (answer.failed)
    throw CommandError(answer.code > 0 ? answer.code : serverkit::ErrInternal, std::string(bytes));
  // The questions have text replies, cut to the client's buffer.
  return {std::string(bytes), answer.kind != AnswerKind::Moves};
}

Reply Replay::Own(const serverkit::Call& call) {
  const auto line = [](const std::string& text) { return text + "\r\n"; };
  switch (call.route.Id()) {
  case serverkit::CmdSystemInfo:
    return Reply::Text(line(std::string("Server: ") + ServerVersion) +
                       line("Handle: " + std::to_string(FHandle)) +
                       line("Devices: " + std::to_string(FModel.DeviceCount())) +
                       line("Windows: " + std::to_string(Notifications().Count())) +
                       line(std::string("Notifications: ") +
                            (Notifications().CanPost() ? "posted" : "not posted")) +
                       line("Scenario: " + FName + " (a recording: " + FBook.Header().tool + ", " +
                            FBook.Header().library + ")"));
  case CmdReplayVersion:
    return Reply::Text(line(ServerVersion));
  case serverkit::CmdTaskList:
    return Reply::Text(FModel.TaskList());
  case serverkit::CmdDeviceList:
    return Reply::Text(FModel.DeviceList());
  case serverkit::CmdDeviceSelect: {
    int64_t index = 0;
    if (!serverkit::ParseInt(call.route.args[0], -1, INT32_MAX, index))
      throw CommandError(serverkit::ErrBadArgument,
                         serverkit::PathText(DulmoCmd::DeviceSelect) + ": bad device number " +
                             serverkit::ShowArgument(call.route.args[0]));
    FModel.Select(index);
    return {};
  }
  case serverkit::CmdDeviceInfo:
    return Reply::Text(FModel.DeviceInfo());
  case serverkit::CmdDeviceIndex:
    return Reply::Text(std::to_string(FModel.Current()));
  case serverkit::CmdDeviceMode:
    return Reply::Text(FModel.Automatic() ? "auto" : "manual");
  case serverkit::CmdCardInfo:
    return Reply::Text(FModel.CardInfo());
  case serverkit::CmdCardUnlock:
    return {};
  case CmdReplayReset: {
    CheckResetArgument(call.route.args);
    recording::Bytes atr;
    const int32_t device = FModel.ResetCard(atr);
    // A reset as the simulated card makes one: valid and active again.
    for (const int32_t code : {dnCardValid, dnCardActive, dnCardInfoChange})
      Notifications().Notify(code, DulmoPackLParam(device));
    return Reply::Data(std::string(atr.begin(), atr.end()));
  }
  default:
    NotRecorded(call);
  }
}

void Replay::NotRecorded(const serverkit::Call& call) const {
  constexpr std::size_t ShownBytes = 64;
  std::string shown = serverkit::ShowText(call.route.command, 100);
  if (!call.request.empty()) {
    const std::size_t count = std::min(call.request.size(), ShownBytes);
    shown += " " + recording::Hex(reinterpret_cast<const uint8_t*>(call.request.data()), count);
    if (call.request.size() > count)
      shown += " ...";
  }
  const std::size_t times = FBook.Count(CommandKey(call.route.command));
  const std::string why = times == 0
                              ? FName + " never sends this command"
                              : FName + " sends this command " + std::to_string(times) +
                                    (times == 1 ? " time" : " times") + ", never with this request";
  throw CommandError(serverkit::ErrNotRecorded, "Not recorded: " + shown + " (" + why + ")");
}

void Replay::Reached(std::size_t index) {
  const auto& happenings = FBook.Happenings();
  const auto at = static_cast<int32_t>(index);
  // What came before this command comes before its answer.
  std::size_t next = FNext;
  while (next < happenings.size() && happenings[next].anchor < at)
    ++next;
  if (next > FNext)
    Come(next - 1);
  FReached = index + 1;
  FindSegmentEnd();
  std::size_t end = std::max(next, FNext);
  const std::size_t from = end;
  while (end < happenings.size() && happenings[end].anchor == at)
    ++end;
  Schedule(from, end, Clock::now());
}

void Replay::FindSegmentEnd() {
  const auto& answers = FBook.Answers();
  FSegmentEnd = std::max(FSegmentEnd, FReached);
  while (FSegmentEnd < answers.size() && answers[FSegmentEnd].kind != AnswerKind::Moves)
    ++FSegmentEnd;
}

void Replay::Come(std::size_t last) {
  const auto& happenings = FBook.Happenings();
  while (FNext < happenings.size() && FNext <= last) {
    const ReplayBook::Happening& happening = happenings[FNext++];
    if (happening.isEvent) {
      FModel.Apply(happening.event);
      Notifications().Notify(happening.event.code, recording::EventLParam(happening.event));
    } else {
      FModel.Apply(FBook.Card(happening));
    }
  }
  // The card an activation brought is known with it, before the client
  // asks for it.
  while (FNext < happenings.size() && !happenings[FNext].isEvent)
    FModel.Apply(FBook.Card(happenings[FNext++]));
}

void Replay::Schedule(std::size_t from, std::size_t to, Clock::time_point base) {
  if (from >= to)
    return;
  FScheduledEnd = to;
  FBase = base;
  const auto& happenings = FBook.Happenings();
  for (std::size_t i = from; i < to; ++i)
    Notifications().Schedule(base + std::chrono::microseconds(happenings[i].afterUs), [this, i] {
      std::lock_guard<std::mutex> lock(FMutex);
      if (!FClosed)
        Come(i);
    });
}

} // namespace simserver
