/*
 * Plays a recording back as a server connection. The constructor sorts the entries into FAnswers,
 * found by command and request, and FHappenings, each tied to the recorded command it followed.
 * Execute looks up the answer to a call and, unless it is one of the own questions, has Reached
 * bring the happenings due before it and time those after it. Come applies happenings to FModel
 * and sends the notifications, called from Reached or from a timer. FNext and FReached mark the
 * place in the two lists, and FMutex guards them against the timers.
 */
#include "server/sim/Replay.h"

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

// The commands of a replay: those it answers by itself, and the
// recording's, reached through the top-level names.
enum ReplayCommand : int { CmdReplayVersion = 1, CmdRecorded };

constexpr serverkit::CommandEntry VersionEntry{DulmoCommandPath(DulmoCmd::Version),
                                               CmdReplayVersion, 0, 0, ""};

// Routing through one of these does not bypass the recording: Execute searches the recorded
// answers first, whatever the route.
constexpr const serverkit::CommandEntry* OwnEntries[] = {
    &serverkit::ComandsEntry,    &serverkit::SystemInfoEntry,
    &serverkit::ErrTextEntry,    &VersionEntry,
    &serverkit::TaskListEntry,   &serverkit::AddHWndMsgEntry,
    &serverkit::DelHWndEntry,    &serverkit::DestroyEntry,
    &serverkit::DeviceListEntry, &serverkit::DeviceSelectEntry,
    &serverkit::DeviceInfoEntry, &serverkit::DeviceIndexEntry,
    &serverkit::DeviceModeEntry, &serverkit::CardInfoEntry,
    &serverkit::CardUnlockEntry,
};

// The questions the component asks by itself, folded, without the closing ','.
constexpr std::string_view OwnQuestions[] = {
    "system,info",       "system,info,version", "system,tasklist", "device,list", "device,info",
    "device,info,index", "device,info,mode",    "card,info",       "card,unlock",
};

// The command folded, without one closing ','.
std::string CommandKey(std::string_view command) {
  // Removes one comma and no more, so "Card,Info," and "card,info" share a key while "Card,Info,,"
  // has another.
  if (!command.empty() && command.back() == ',')
    command.remove_suffix(1);
  return serverkit::FoldCase(command);
}

// The zero byte marks where the command ends; without it command "a" with request "bc" would equal
// command "ab" with request "c".
std::string Key(const std::string& commandKey, std::string_view request) {
  std::string key = commandKey;
  key += '\0';
  key.append(request);
  return key;
}

// Expects a key made by CommandKey, as the list is folded and has no closing commas.
bool IsOwn(const std::string& commandKey) {
  return std::find(std::begin(OwnQuestions), std::end(OwnQuestions), commandKey) !=
         std::end(OwnQuestions);
}

// The first field of a command, where the tree can hold it as a name.
std::string TopName(std::string_view command) {
  // Without a comma, find returns npos and the whole command is the name.
  const std::string_view name = command.substr(0, command.find(','));
  if (name.empty())
    return {};
  // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken for
  // control characters.
  for (const char c : name)
    if (static_cast<uint8_t>(c) <= 0x20 || c == 0x7F)
      return {};
  return std::string(name);
}

} // namespace

// Reports failure in source.error instead of throwing, so a Replay can still be built from it and
// tell the client why in Admit.
ReplaySource ReplayFromText(const std::string& file, const std::string& text) {
  ReplaySource source;
  source.name = file;
  if (text.size() > MaxRecordingBytes) {
    source.error = "Recording " + file + ": larger than 64 MiB";
    return source;
  }
  std::string problem;
  if (!recording::ParseRecording(text, file, source.recording, problem))
    source.error = "Recording " + problem;
  return source;
}

// FHeader is declared before FModel and therefore filled before FModel is built from it. The
// entries stay in source and are moved out one by one in the loop.
Replay::Replay(int32_t handle, serverkit::PostFn post, ReplaySource source)
    : serverkit::Connection(post), FHandle(handle), FName(std::move(source.name)),
      FError(std::move(source.error)), FHeader(std::move(source.recording.header)),
      FModel(FHeader) {
  for (const serverkit::CommandEntry* entry : OwnEntries)
    FTree.Add(*entry);
  std::vector<std::string> tops = {"System", "Device", "Card"};
  // The index of the last command so far that moves the replay on, and the time it returned. Own
  // questions leave both alone, because a client may ask them at other moments than the recorded
  // one did.
  int anchor = -1;
  int64_t anchorEnd = 0;
  for (recording::Entry& entry : source.recording.entries) {
    if (entry.kind != recording::Entry::Kind::Command) {
      Happening happening;
      happening.anchor = anchor;
      // A command at 1000 that took 500 ends at 1500: an event at 1800 gets 300, while one at
      // 1200, during the call, would get -300 and is set to 0.
      happening.afterUs = std::max<int64_t>(0, entry.atUs - anchorEnd);
      happening.event = entry.kind == recording::Entry::Kind::Event;
      happening.what = entry.event;
      happening.card = std::move(entry.card);
      FHappenings.push_back(std::move(happening));
      continue;
    }
    recording::Exchange& exchange = entry.exchange;
    const std::string commandKey = CommandKey(exchange.command);
    Answer answer;
    answer.key =
        Key(commandKey, std::string_view(reinterpret_cast<const char*>(exchange.request.data()),
                                         exchange.request.size()));
    answer.own = IsOwn(commandKey);
    answer.failed = exchange.failed;
    answer.bytes.assign(exchange.reply.begin(), exchange.reply.end());
    answer.code = exchange.errorCode;
    answer.text = std::move(exchange.errorText);
    answer.endUs = entry.atUs + exchange.tookUs;
    const std::size_t index = FAnswers.size();
    // Indices are appended in rising order, which the binary search in Execute depends on.
    FByKey[answer.key].push_back(index);
    // Own questions are not counted either; FByCommand serves the message in NotRecorded.
    if (!answer.own) {
      ++FByCommand[commandKey];
      anchor = static_cast<int>(index);
      anchorEnd = answer.endUs;
    }
    FAnswers.push_back(std::move(answer));
    const std::string top = TopName(exchange.command);
    if (!top.empty() && std::none_of(tops.begin(), tops.end(), [&top](const std::string& known) {
          return serverkit::SameName(known, top);
        }))
      tops.push_back(top);
  }
  // The recording's commands reach Execute through their top-level names;
  // the longer paths above stay the replay's own.
  FEntries.reserve(tops.size());
  for (const std::string& top : tops) {
    FNames.push_back(top);
    // FNames is a deque and FEntries has its room reserved, so neither moves its elements as it
    // grows, and what refers to them stays valid. A vector of names would move short strings along
    // with their characters.
    FEntries.push_back({FNames.back(), CmdRecorded, 0, serverkit::RestOfCommand, "..."});
    FTree.Add(FEntries.back());
  }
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

// Starts the clock once, at the first window; later windows change nothing. If a command came
// earlier, FNext is already past the happenings it brought, and they are not scheduled again.
void Replay::WindowAdded(bool) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FClosed || FStarted)
    return;
  FStarted = true;
  std::size_t end = FNext;
  while (end < FHappenings.size() && FHappenings[end].anchor < 0)
    ++end;
  Schedule(FNext, end, serverkit::Notifier::Clock::now());
}

// Holds the lock for the whole call, so no timer can bring an event between finding the answer and
// moving the replay on.
Reply Replay::Execute(const serverkit::Call& call) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FClosed)
    throw CommandError(serverkit::ErrClosed, "Connection closed");
  const std::string commandKey = CommandKey(call.route.command);
  const auto found = FByKey.find(Key(commandKey, call.request));
  if (found != FByKey.end()) {
    const std::vector<std::size_t>& recorded = found->second;
    // Take a command recorded at 2 and 7 with FReached at 3: 7 answers and FReached becomes 8. The
    // next time nothing is left, so 7 answers again and the place stays.
    const auto next = std::lower_bound(recorded.begin(), recorded.end(), FReached);
    if (next == recorded.end()) // asked again: the last answer again
      return Give(FAnswers[recorded.back()]);
    // An own question is answered from its next recording too, but repeats that one until other
    // commands move the replay past it.
    if (!FAnswers[*next].own)
      Reached(*next);
    return Give(FAnswers[*next]);
  }
  if (IsOwn(commandKey) || call.route.Id() == serverkit::CmdDeviceSelect)
    return Own(call);
  return NotRecorded(call, commandKey);
}

Reply Replay::Give(const Answer& answer) const {
  // A recorded failure is thrown again with its text; a code that is not positive becomes
  // ErrInternal.
  if (answer.failed)
    throw CommandError(answer.code > 0 ? answer.code : serverkit::ErrInternal, answer.text);
  // The component's own questions have text replies, cut to its buffer.
  return {answer.bytes, answer.own};
}

// Answers from FModel, and so shows the devices and the card as the happenings so far have left
// them.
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
                       line("Scenario: " + FName + " (a recording: " + FHeader.tool + ", " +
                            FHeader.library + ")"));
  case CmdReplayVersion:
    return Reply::Text(line(ServerVersion));
  case serverkit::CmdTaskList:
    return Reply::Text(FModel.TaskList());
  case serverkit::CmdDeviceList:
    return Reply::Text(FModel.DeviceList());
  case serverkit::CmdDeviceSelect: {
    int64_t index = 0;
    // -1 is allowed and returns to automatic selection.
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
  default:
    return NotRecorded(call, CommandKey(call.route.command));
  }
}

// Always throws; the return type lets callers write it as their result.
Reply Replay::NotRecorded(const serverkit::Call& call, const std::string& commandKey) const {
  constexpr std::size_t ShownBytes = 64;
  std::string shown = serverkit::ShowText(call.route.command, 100);
  if (!call.request.empty()) {
    const std::size_t count = std::min(call.request.size(), ShownBytes);
    shown += " " + recording::Hex(reinterpret_cast<const uint8_t*>(call.request.data()), count);
    if (call.request.size() > count)
      shown += " ...";
  }
  // Tells a command that was never recorded from one recorded with other requests only, since the
  // count ignores the request.
  const auto recorded = FByCommand.find(commandKey);
  const std::size_t times = recorded == FByCommand.end() ? 0 : recorded->second;
  const std::string why = times == 0
                              ? FName + " never sends this command"
                              : FName + " sends this command " + std::to_string(times) +
                                    (times == 1 ? " time" : " times") + ", never with this request";
  throw CommandError(serverkit::ErrNotRecorded, "Not recorded: " + shown + " (" + why + ")");
}

// With anchors 0, 0 and 3 still to come, reaching command 3 brings the first two at once and
// schedules the third, timed from now.
void Replay::Reached(std::size_t index) {
  const int at = static_cast<int>(index);
  // What came before this command comes before its answer.
  std::size_t next = FNext;
  while (next < FHappenings.size() && FHappenings[next].anchor < at)
    ++next;
  if (next > FNext)
    Come(next - 1);
  FReached = index + 1;
  // Come may have gone beyond next, as it also takes the card entries that follow; the larger
  // value keeps those from being scheduled again.
  std::size_t end = std::max(next, FNext);
  const std::size_t from = end;
  while (end < FHappenings.size() && FHappenings[end].anchor == at)
    ++end;
  Schedule(from, end, serverkit::Notifier::Clock::now());
}

// Safe to call late or twice for the same index: FNext only rises, so what has come is not
// repeated. Earlier happenings that are still open come first, in recorded order.
void Replay::Come(std::size_t last) {
  while (FNext < FHappenings.size() && FNext <= last) {
    const Happening& happening = FHappenings[FNext++];
    if (happening.event) {
      // The model changes before the notification goes out, so a question asked in response sees
      // the new state.
      FModel.Apply(happening.what);
      Notifications().Notify(happening.what.code, recording::EventLParam(happening.what));
    } else {
      FModel.Apply(happening.card);
    }
  }
  // The card an activation brought is known with it, before the client
  // asks for it.
  while (FNext < FHappenings.size() && !FHappenings[FNext].event)
    FModel.Apply(FHappenings[FNext++].card);
}

// One timer for each happening, holding its index and not a reference. When a faster client has
// already pulled the happening forward, Come finds FNext beyond i and sends nothing.
void Replay::Schedule(std::size_t from, std::size_t to,
                      serverkit::Notifier::Clock::time_point base) {
  for (std::size_t i = from; i < to; ++i)
    Notifications().Schedule(base + std::chrono::microseconds(FHappenings[i].afterUs), [this, i] {
      // A timer runs outside the call that scheduled it, so it takes the lock itself and looks at
      // FClosed before touching the model.
      std::lock_guard<std::mutex> lock(FMutex);
      if (!FClosed)
        Come(i);
    });
}

} // namespace simserver
