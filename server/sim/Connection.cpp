/*
 * Plays a card server for one client session from a scenario instead of real readers. The scenario
 * text becomes a ScenarioSource, from which the constructor fills the command tree and FModel;
 * Execute then takes FMutex and hands each command to the switch in RunLocked. Timed events,
 * started by the first window, reach the same model through RunEvent on the notifier's thread, so
 * they need the same lock. Commands that take time wait on FClosedSignal, which gives the lock up
 * meanwhile: events can run during the wait, and Close can end it early.
 */
#include "server/sim/Connection.h"

#include "server/sim/ReaderFacts.h"

#include "component/DulmoComand.h"
#include "server/kit/Numbers.h"
#include "server/kit/Vocabulary.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace simserver {

namespace {

using serverkit::CommandError;
using serverkit::ErrBadArgument;
using serverkit::ErrClosed;
using serverkit::ErrDevice;
using serverkit::ErrInternal;
using serverkit::ErrScenario;
using serverkit::Reply;
using serverkit::Route;

// Signed decimal or 0x and up to eight hex digits, as 32 bits.
bool ParseLParam(std::string_view text, uint32_t& out) {
  // A bare "0x" is too short for this branch and goes to the decimal parser. The limit of ten
  // characters leaves eight digits of four bits, so the shifts below cannot push a digit out of
  // the 32 bits.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (text.size() > 10)
      return false;
    uint32_t value = 0;
    for (const char c : text.substr(2)) {
      const int digit = serverkit::HexValue(c);
      if (digit < 0)
        return false;
      value = value << 4 | static_cast<uint32_t>(digit);
    }
    out = value;
    return true;
  }
  int64_t value = 0;
  // The range joins the signed and the unsigned 32-bit numbers, so one bit pattern may be written
  // both ways: -1 and 4294967295 both give 0xFFFFFFFF.
  if (!serverkit::ParseInt(text, INT32_MIN, UINT32_MAX, value))
    return false;
  out = static_cast<uint32_t>(value);
  return true;
}

} // namespace

// A problem is returned in source.error, with the name kept, so that a session can still be built
// from the result; Admit then answers commands with that text. An empty file name gives the
// default scenario without an error.
ScenarioSource ScenarioFromFile(const std::string& file, const ServerFile& read) {
  ScenarioSource source;
  if (file.empty())
    return source;
  source.name = file;
  if (!read.error.empty()) {
    source.error = "Scenario " + file + ": " + read.error;
    return source;
  }
  // An empty file is no scenario of defaults: it is what a recording
  // into the file left, or a file not written yet.
  if (read.text.find_first_not_of(" \t\r\n") == std::string::npos) {
    source.error = "Scenario " + file + ": the file is empty (no scenario and no recording)";
    return source;
  }
  if (read.text.size() > MaxScenarioBytes) {
    source.error = "Scenario " + file + ": larger than 16 MiB";
    return source;
  }
  std::string problem;
  if (!ParseScenario(read.text, source.scenario, problem)) {
    source.error = "Scenario " + file + ": " + problem;
    // The parser writes straight into source.scenario, so whatever it stored before it failed is
    // dropped here and the constructor starts from defaults.
    source.scenario = Scenario();
  }
  return source;
}

ScenarioSource ReadScenarioFile(const std::string& file) {
  return file.empty() ? ScenarioSource()
                      : ScenarioFromFile(file, ReadServerFile(file, MaxScenarioBytes));
}

// The parts of source are moved into the members, so FModel must be built from FScenario and not
// from source. That holds only while FScenario is declared before FModel, as members are
// initialised in the order of their declaration.
Connection::Connection(int32_t handle, serverkit::PostFn post, ScenarioSource source)
    : serverkit::Connection(post), FHandle(handle), FScenarioName(std::move(source.name)),
      FScenarioError(std::move(source.error)), FScenario(std::move(source.scenario)),
      FModel(FScenario, [this](int32_t code, int device, int byte2, int byte3) {
        Notify(code, device, byte2, byte3);
      }) {
  for (const auto& command : BuiltinCommands)
    FTree.Add(command.entry);
  // Stable from here on: the tree keeps pointers to these entries.
  FCannedEntries.reserve(FScenario.commands.size());
  for (const auto& command : FScenario.commands) {
    // Entries are added in the order of FScenario.commands, one for each: Canned finds its command
    // by this shared index, so none may be skipped or reordered.
    FCannedEntries.push_back({command.path, CmdCanned, 0, serverkit::RestOfCommand, ""});
    FTree.Add(FCannedEntries.back());
  }
}

Connection::~Connection() {
  Close();
}

void Connection::Close() {
  {
    // FClosed changes under the lock so that a waiting command cannot miss the signal between
    // testing the flag and going to sleep. The lock is given up before the base class closes,
    // because an event just starting on the notifier's thread needs it to see FClosed and return.
    Lock lock(FMutex);
    FClosed = true;
    FClosedSignal.notify_all();
  }
  // The timed events end with the notifier's thread.
  serverkit::Connection::Close();
}

void Connection::Admit(const Route& route) {
  // A broken scenario leaves the commands that end the session.
  if (!FScenarioError.empty() && route.Id() != serverkit::CmdDelHWnd)
    throw CommandError(ErrScenario, FScenarioError);
}

// A command returns once what it announced is in the host's queue: a host
// that pumps its messages before the next command has seen them (and its
// component has unlocked an inserted card) by then. The kit has the
// command's own thread post them as the command returns, after the lock
// has been released: the notifier's thread may be running a timed event.
// The raw messages of System,Notify are that thread's to post: a storm of
// them goes on by itself.
Reply Connection::Execute(const serverkit::Call& call) {
  // The lock is passed on rather than just held, since Sleep, SearchComPort and CardTime wait with
  // it. While they do, the model may change under the running command.
  Lock lock(FMutex);
  return RunLocked(call, lock);
}

Reply Connection::RunLocked(const serverkit::Call& call, Lock& lock) {
  const Route& route = call.route;
  if (FClosed)
    throw CommandError(ErrClosed, "Connection closed");
  switch (route.Id()) {
  case CmdCanned:
    return Canned(route);
  case serverkit::CmdSystemInfo:
    return SystemInfo();
  case CmdSystemInfoVersion:
    return Reply::Text(std::string(ServerVersion) + "\r\n");
  case serverkit::CmdTaskList:
    return Reply::Text(FModel.TaskList());
  case CmdSystemSleep:
    Sleep(lock, route);
    return {};
  case CmdSystemNotify:
    NotifyCommand(route);
    return {};
  case serverkit::CmdDeviceList:
    return Reply::Text(FModel.DeviceList());
  case serverkit::CmdDeviceSelect:
    Select(route);
    return {};
  case serverkit::CmdDeviceInfo:
    return Reply::Text(FModel.DeviceInfo());
  case serverkit::CmdDeviceIndex:
    return Reply::Text(std::to_string(FModel.Current()));
  case serverkit::CmdDeviceMode:
    return Reply::Text(FModel.Automatic() ? "auto" : "manual");
  case serverkit::CmdDeviceAttributes:
    return Reply::Text(AttributesReply(Facts(route)));
  case serverkit::CmdDeviceFeatures:
    return Reply::Text(FeaturesReply(Facts(route)));
  case serverkit::CmdSearchComPort:
    return SearchComPort(lock, route);
  case serverkit::CmdCardInfo:
    return Reply::Text(FModel.CardInfo());
  case serverkit::CmdCardUnlock:
    FModel.Unlock();
    return {};
  case CmdCardEcho:
    Notify(dnProgress, FModel.Current(), 0);
    Notify(dnProgress, FModel.Current(), 100);
    return Reply::Data(std::string(call.request));
  case serverkit::CmdCardApdu:
  case serverkit::CmdCardApduAuto:
    // The delay comes before the model is asked, so the APDU meets the card as it is after the
    // wait: one that a timed event removed meanwhile is already gone.
    CardTime(lock, route);
    return Reply::Data(FModel.Apdu(call.request, route.Id() == serverkit::CmdCardApduAuto));
  case serverkit::CmdCardTrace:
    return Reply::Text(FModel.Trace());
  case CmdCardInsert:
    Insert(route);
    return {};
  case CmdCardRemove:
    FModel.Remove(FModel.DeviceArgument("Card,Remove", route.args));
    return {};
  case CmdCardReset: {
    // Checked first, so that a bad word leaves the card as it was.
    CheckResetArgument(route.args);
    const std::vector<uint8_t> atr = FModel.Reset();
    return Reply::Data(std::string(atr.begin(), atr.end()));
  }
  }
  throw CommandError(ErrInternal, route.path + ": not implemented");
}

Reply Connection::Canned(const Route& route) const {
  // The entry's place in FCannedEntries is the command's index: the third entry gives 2, and so
  // commands[2]. This needs route.entry to point into that vector, which holds because CmdCanned
  // is given to its entries alone.
  const auto index = static_cast<std::size_t>(route.entry - FCannedEntries.data());
  const ScenarioCommand& canned = FScenario.commands[index];
  if (canned.errorCode > 0)
    throw CommandError(canned.errorCode, canned.errorText);
  return {canned.reply, !canned.data};
}

// Notifications and timing --------------------------------------------------

void Connection::Notify(int32_t code, int byte0, int byte2, int byte3) {
  // Posted by the command's thread as it returns, or by the notifier's
  // thread after the timed event that made it.
  Notifications().Notify(code, DulmoPackLParam(byte0, byte2, byte3));
}

// Posts 0, 25, 50, 75 and 100 percent over ms milliseconds. The caller must hold lock; it is
// released during each wait and held again whenever post runs.
void Connection::Progress(Lock& lock, std::string_view path, uint32_t ms,
                          const std::function<void(int percent)>& post) {
  const auto start = serverkit::Notifier::Clock::now();
  for (int step = 0; step <= 4; ++step) {
    // Each step is timed from the common start, so time lost in one does not add to the next. The
    // division is in whole milliseconds: 10 ms gives steps at 0, 2, 5, 7 and 10. With 0 ms all
    // five are posted without a pause.
    const auto due = start + std::chrono::milliseconds(ms) * step / 4;
    if (step > 0 && FClosedSignal.wait_until(lock, due, [this] { return FClosed; }))
      throw CommandError(ErrClosed, std::string(path) + ": connection closed");
    post(step * 25);
    // Progress is shown while the command waits, not after.
    Notifications().PostNotified();
  }
}

void Connection::StartEvents() {
  // Later windows must not start the events a second time. The caller holds FMutex, which guards
  // this flag.
  if (FEventsStarted)
    return;
  FEventsStarted = true;
  // One start serves all events, so their atMs values count from the first window and not from the
  // opening of the connection.
  const auto start = serverkit::Notifier::Clock::now();
  for (std::size_t i = 0; i < FScenario.events.size(); ++i)
    Notifications().Schedule(start + std::chrono::milliseconds(FScenario.events[i].atMs),
                             [this, i] { RunEvent(i); });
}

void Connection::WindowAdded(bool) {
  Lock lock(FMutex);
  if (!FClosed)
    StartEvents();
}

void Connection::RunEvent(std::size_t index) {
  Lock lock(FMutex);
  // An event may have been waiting for the lock while Close set the flag; it must then leave the
  // model alone.
  if (FClosed)
    return;
  const ScenarioEvent& event = FScenario.events[index];
  switch (event.kind) {
  case EventKind::Insert:
    FModel.InsertIfEmpty(event.device, event.atr);
    break;
  case EventKind::Remove:
    FModel.RemoveIfPresent(event.device);
    break;
  case EventKind::Notify:
    Notify(event.code, event.device, event.byte2, event.byte3);
    break;
  }
}

// Commands ------------------------------------------------------------------

Reply Connection::SystemInfo() const {
  const auto line = [](const std::string& text) { return text + "\r\n"; };
  const std::string heldBack = Notifications().HeldBackLine();
  return Reply::Text(
      line(std::string("Server: ") + ServerVersion) + line("Handle: " + std::to_string(FHandle)) +
      line("Devices: " + std::to_string(FModel.DeviceCount())) +
      line("Windows: " + std::to_string(Notifications().Count())) +
      line(std::string("Notifications: ") + (Notifications().CanPost() ? "posted" : "not posted")) +
      (heldBack.empty() ? "" : line(heldBack)) + line("Scenario: " + FScenarioName));
}

void Connection::Sleep(Lock& lock, const Route& route) {
  int64_t ms = 0;
  if (!serverkit::ParseInt(route.args[0], 0, MaxSleepMs, ms))
    throw CommandError(ErrBadArgument, "System,Sleep: bad time " +
                                           serverkit::ShowArgument(route.args[0]) + " (0 to " +
                                           std::to_string(MaxSleepMs) + " ms)");
  // The current device is read anew at each step, so the notifications of one sleep may name
  // different devices if the selection changes meanwhile.
  Progress(lock, "System,Sleep", static_cast<uint32_t>(ms),
           [this](int percent) { Notify(dnProgress, FModel.Current(), percent); });
}

void Connection::NotifyCommand(const Route& route) {
  const auto& args = route.args;
  int64_t code = 0;
  uint32_t lParam = 0;
  int64_t count = 1;
  if (!serverkit::ParseInt(args[0], INT32_MIN, INT32_MAX, code))
    throw CommandError(ErrBadArgument,
                       "System,Notify: bad code " + serverkit::ShowArgument(args[0]));
  if (!ParseLParam(args[1], lParam))
    throw CommandError(ErrBadArgument,
                       "System,Notify: bad lparam " + serverkit::ShowArgument(args[1]));
  if (args.size() > 2 && !serverkit::ParseInt(args[2], 1, MaxNotifyCount, count))
    throw CommandError(ErrBadArgument, "System,Notify: bad count " +
                                           serverkit::ShowArgument(args[2]) + " (1 to " +
                                           std::to_string(MaxNotifyCount) + ")");
  // Reached after all arguments have parsed, so a bad count posts nothing. The lparam widens from
  // unsigned: where intptr_t has 64 bits, -1 arrives as 4294967295.
  Notifications().NotifyFromThread(static_cast<int32_t>(code), static_cast<intptr_t>(lParam),
                                   static_cast<uint32_t>(count));
}

const ScenarioFacts* Connection::Facts(const Route& route) const {
  const int device = FModel.Current();
  // Throws without a current device, but returns null for one beyond the scenario's list: with two
  // devices listed, device 2 gets null. Callers must allow for both.
  if (device < 0)
    throw CommandError(ErrDevice, route.path + ": no device");
  // A device that a search added has no scenario line: it declares nothing.
  return static_cast<std::size_t>(device) < FScenario.devices.size()
             ? &FScenario.devices[static_cast<std::size_t>(device)].facts
             : nullptr;
}

void Connection::CardTime(Lock& lock, const Route& route) {
  // The device is tested here first because Facts would throw without one; the command then goes
  // on to the model without a delay.
  const ScenarioFacts* facts = FModel.Current() >= 0 ? Facts(route) : nullptr;
  if (facts == nullptr || facts->apduDelayMs == 0)
    return;
  if (FClosedSignal.wait_for(lock, std::chrono::milliseconds(facts->apduDelayMs),
                             [this] { return FClosed; }))
    throw CommandError(ErrClosed, route.path + ": connection closed");
}

void Connection::Select(const Route& route) {
  int64_t index = 0;
  if (!serverkit::ParseInt(route.args[0], -1, INT32_MAX, index))
    throw CommandError(ErrBadArgument, serverkit::PathText(DulmoCmd::DeviceSelect) +
                                           ": bad device number " +
                                           serverkit::ShowArgument(route.args[0]));
  FModel.Select(index);
}

Reply Connection::SearchComPort(Lock& lock, const Route& route) {
  int64_t port = 0;
  if (!serverkit::ParseInt(route.args[0], 1, MaxPort, port))
    throw CommandError(ErrBadArgument, serverkit::PathText(DulmoCmd::SearchComPort) +
                                           ": bad port " + serverkit::ShowArgument(route.args[0]) +
                                           " (1 to " + std::to_string(MaxPort) + ")");
  const int p = static_cast<int>(port);
  // The search runs to 100 percent before its outcome is known, so a port without a reader fails
  // after the full search time. The model is left alone until then, and a search cut short by
  // Close adds no device.
  Progress(lock, DulmoCommandPath(DulmoCmd::SearchComPort), FScenario.searchMs,
           [this, p](int percent) { Notify(dnDeviceSearch, -1, p, percent); });
  const auto& none = FScenario.noReaderPorts;
  if (std::find(none.begin(), none.end(), p) != none.end())
    throw CommandError(ErrDevice, serverkit::PathText(DulmoCmd::SearchComPort) +
                                      ": no reader on COM" + std::to_string(p));
  return Reply::Text(FModel.FindOrAddDevice(p));
}

void Connection::Insert(const Route& route) {
  const int device = FModel.DeviceArgument("Card,Insert", route.args);
  // The default ATR stays when the command names no other. A given one must have 1 to 33 bytes, 33
  // being the longest ATR.
  std::vector<uint8_t> atr = DefaultAtr();
  if (route.args.size() > 1 &&
      (!serverkit::ParseHexBytes(route.args[1], atr) || atr.empty() || atr.size() > 33))
    throw CommandError(ErrBadArgument, "Card,Insert: bad ATR " +
                                           serverkit::ShowArgument(route.args[1]) +
                                           " (1 to 33 hex bytes)");
  FModel.Insert(device, atr);
}

} // namespace simserver
