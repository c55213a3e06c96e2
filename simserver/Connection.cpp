/*
 * Runs the text commands of one simulated card server connection against devices and cards held in
 * memory. The constructor builds a tree of command paths from the built-in table and the scenario.
 * Execute walks that tree, then answers with the scenario's canned reply or splits the arguments
 * and hands them to RunBuiltin. Changes to cards and devices go out through Notify, which queues
 * posts for the registered windows on FNotifier's thread. That thread also runs the scenario's
 * timed events, so Execute and RunEvent both take FMutex, and the methods they call rely on it
 * being held.
 */
#include "simserver/Connection.h"

#include "component/DulmoComand.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace simserver {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr std::size_t MaxScenarioBytes = 16 * 1024 * 1024;

void Line(std::string& reply, std::string_view text) {
  reply += text;
  reply += "\r\n";
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (const uint8_t b : bytes) {
    if (!text.empty())
      text += ' ';
    // High nibble first, so 0x3B becomes "3B".
    text += HexDigits[b >> 4];
    text += HexDigits[b & 15];
  }
  return text;
}

std::string Com(int port) {
  return "COM" + std::to_string(port);
}

// The transmission protocol that an answer to reset offers first.
std::string Protocol(const std::vector<uint8_t>& atr) {
  // The high bit of the second byte says that a TD1 byte follows; without it T=0 applies.
  if (atr.size() < 2 || (atr[1] & 0x80) == 0)
    return "T=0";
  // TD1 comes after those of TA1, TB1 and TC1 that are present, one bit each. For 3B 90 11 01 only
  // 0x10 is set, so td1 moves from 2 to 3 and the low nibble of 01 gives "T=1".
  std::size_t td1 = 2;
  for (const int bit : {0x10, 0x20, 0x40})
    if (atr[1] & bit)
      ++td1;
  return td1 < atr.size() ? "T=" + std::to_string(atr[td1] & 0x0F) : "T=0";
}

bool ParseWindow(std::string_view text, void*& wnd) {
  int64_t value = 0;
  if (!ParseInt(text, INT32_MIN, INT32_MAX, value) || value == 0)
    return false;
  // Going through intptr_t extends the sign, so a handle given as a negative 32-bit number becomes
  // the matching 64-bit pointer value. Registering and removing a window both parse here and
  // therefore compare equal.
  wnd = reinterpret_cast<void*>(static_cast<intptr_t>(value));
  return true;
}

// Signed decimal or 0x and up to eight hex digits, as 32 bits.
bool ParseLParam(std::string_view text, uint32_t& out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // from_chars takes no 0x prefix in base 16, so it is skipped here.
    const char* first = text.data() + 2;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, out, 16);
    // The end check refuses trailing text such as "0x12G", and the length check refuses padded
    // forms of more than eight digits even when their value would fit.
    return error == std::errc() && end == last && last - first <= 8;
  }
  int64_t value = 0;
  // The range spans signed and unsigned 32-bit values, so -1 and 4294967295 both give 0xFFFFFFFF.
  if (!ParseInt(text, INT32_MIN, UINT32_MAX, value))
    return false;
  out = static_cast<uint32_t>(value);
  return true;
}

std::string ShowCommand(std::string_view command) {
  return ShowText(command, 100);
}

std::string Quoted(std::string_view text) {
  return "'" + ShowCommand(text) + "'";
}

} // namespace

// The scenario has to be loaded first, since the tree keeps pointers into FScenario.commands;
// FScenario must not change once the tree is built. After a failed load the built-in commands are
// still added, which keeps the few that work without a scenario reachable.
Connection::Connection(int32_t handle, Notifier::PostFn post, const std::string& scenarioFile)
    : FHandle(handle), FNotifier(post) {
  LoadScenario(scenarioFile);
  // The root must exist before AddPath runs. Otherwise FTree[parent] there would insert it, and a
  // rehash could invalidate the iterator being held.
  FTree[""];
  for (const auto& command : BuiltinCommands)
    AddPath(std::string(command.path), &command, nullptr);
  for (const auto& command : FScenario.commands)
    AddPath(command.path, nullptr, &command);
  for (const auto& device : FScenario.devices) {
    Device d;
    d.port = device.port;
    d.name = device.name;
    // A card present from the start keeps the default locked == false, unlike one that arrives
    // through InsertCard.
    d.card = !device.card ? CardState::None
                          : (IsValidAtr(device.atr) ? CardState::Active : CardState::Invalid);
    d.atr = device.atr;
    FDevices.push_back(std::move(d));
  }
  FSelected = FScenario.selected;
}

// Close may already have run after System,Destroy; a second call finds the thread joined and does
// nothing more.
Connection::~Connection() {
  Close();
}

void Connection::LoadScenario(const std::string& file) {
  FScenarioName = file.empty() ? "built-in" : file;
  if (file.empty())
    return;
  std::error_code ignored;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  // Some platforms let a directory be opened as a stream, hence the separate test. An empty file
  // sets the fail bit on text, not on in, so it still reaches the parser.
  if (in && !std::filesystem::is_directory(file, ignored))
    text << in.rdbuf();
  if (!in || in.bad() || std::filesystem::is_directory(file, ignored)) {
    FScenarioError = "Scenario " + file + ": cannot be read";
    return;
  }
  const std::string content = text.str();
  if (content.size() > MaxScenarioBytes) {
    FScenarioError = "Scenario " + file + ": larger than 16 MiB";
    return;
  }
  std::string error;
  if (!ParseScenario(content, FScenario, error)) {
    FScenarioError = "Scenario " + file + ": " + error;
    // Drops whatever was parsed before the error, so the constructor sets up no devices or
    // commands from half a scenario.
    FScenario = Scenario();
  }
}

// Walks the path one comma at a time and creates each missing level. "Card,Info" first makes
// "Card" under the root, then "Card,Info" with "Info" as a child of "Card". Adding a path again
// only sets its builtin or canned pointer, so a scenario command can share a node with a built-in
// one.
void Connection::AddPath(const std::string& path, const BuiltinCommand* builtin,
                         const ScenarioCommand* canned) {
  std::size_t start = 0;
  std::string parent;
  while (true) {
    const std::size_t comma = path.find(',', start);
    std::string key = path.substr(0, comma);
    auto [it, added] = FTree.try_emplace(key);
    // Only the last level can be unlisted; the levels above it are listed as usual.
    const bool unlisted = comma == std::string::npos && builtin != nullptr && !builtin->listed;
    // A child name is recorded only when its node is new, so commands with a common prefix don't
    // list it twice.
    if (added && !unlisted)
      FTree[parent].children.push_back(path.substr(start, comma - start));
    if (comma == std::string::npos) {
      if (builtin)
        it->second.builtin = builtin;
      if (canned)
        it->second.canned = canned;
      return;
    }
    parent = std::move(key);
    start = comma + 1;
  }
}

// The text stays until the next failure, as success doesn't clear it; System,Info,ErrText returns
// it.
int32_t Connection::Fail(int32_t code, std::string text) {
  FLastError = std::move(text);
  return code;
}

// Holds FMutex for the whole command, except while Progress waits. destroy is only ever set to
// true, so the caller must pass it in as false.
int32_t Connection::Execute(std::string_view command, std::string_view request, std::string& reply,
                            bool& destroy) {
  Lock lock(FMutex);
  reply.clear();
  if (FClosed)
    return Fail(ErrClosed, "Connection closed");
  if (command.empty())
    return Fail(ErrUnknownCommand, "Empty command");

  // The longest path of the tree that the command's fields spell out; the
  // rest of the command holds the arguments.
  std::string path;
  const Node* node = nullptr;
  std::size_t rest = 0;
  // For "System,Sleep,500," the fields "System" and "System,Sleep" are found and
  // "System,Sleep,500" is not, which leaves "500," as the arguments. The node pointer stays valid
  // because the tree doesn't change after construction.
  while (rest < command.size()) {
    const std::size_t comma = command.find(',', rest);
    const std::string_view field = command.substr(rest, comma - rest);
    std::string candidate = path.empty() ? std::string(field) : path + "," + std::string(field);
    const auto it = FTree.find(candidate);
    if (it == FTree.end())
      break;
    path = std::move(candidate);
    node = &it->second;
    rest = comma == std::string_view::npos ? command.size() : comma + 1;
  }
  std::string_view rawArgs = command.substr(rest);
  // A single closing comma ends the command and is not an empty argument. Just one is removed, so
  // "Card,Insert,0,," still passes "0" and an empty second argument.
  if (!rawArgs.empty() && rawArgs.back() == ',')
    rawArgs.remove_suffix(1);

  const BuiltinCommand* builtin = node ? node->builtin : nullptr;
  // With a broken scenario a client must still be able to read the reason and to let go of its
  // window and handle.
  const bool exempt =
      builtin && (builtin->id == Cmd::SystemInfoErrText || builtin->id == Cmd::SystemDelHWnd ||
                  builtin->id == Cmd::SystemDestroy);
  if (!FScenarioError.empty() && !exempt)
    return Fail(ErrScenario, FScenarioError);

  if (node == nullptr || (builtin == nullptr && node->canned == nullptr)) {
    // A bare group such as "System" gets a hint on how to list its commands; "System,Xyz" has text
    // left over and is reported as unknown.
    if (node != nullptr && rawArgs.empty())
      return Fail(ErrUnknownCommand, "Incomplete command: " + ShowCommand(command) +
                                         " (System,Comands," + path + " lists its commands)");
    return Fail(ErrUnknownCommand, "Unknown command: " + ShowCommand(command));
  }

  // A canned answer takes precedence over a built-in command with the same path, and the arguments
  // are ignored.
  if (node->canned != nullptr) {
    const ScenarioCommand& canned = *node->canned;
    if (canned.errorCode > 0)
      return Fail(canned.errorCode, canned.errorText);
    reply = canned.reply;
    return 0;
  }

  Args args;
  // A negative maxArgs leaves the arguments unsplit for commands that read rawArgs, such as
  // System,Comands, whose argument is itself a path with commas. args is then empty, so minArgs
  // must not be above 0.
  if (builtin->maxArgs >= 0 && !rawArgs.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = rawArgs.find(',', start);
      args.push_back(rawArgs.substr(start, comma - start));
      if (comma == std::string_view::npos)
        break;
      start = comma + 1;
    }
  }
  const std::string usage = path + "," + std::string(builtin->args);
  if (static_cast<int>(args.size()) < builtin->minArgs)
    return Fail(ErrBadArgument, path + ": missing argument (" + usage + ")");
  if (builtin->maxArgs >= 0 && static_cast<int>(args.size()) > builtin->maxArgs) {
    // When the node has subcommands, a surplus field is more likely a misspelt subcommand than an
    // extra argument, so the error says so.
    if (!node->children.empty())
      return Fail(ErrUnknownCommand, "Unknown command: " + ShowCommand(command));
    return Fail(ErrBadArgument, path + ": unexpected argument " + Quoted(args[builtin->maxArgs]) +
                                    " (" + usage + ")");
  }
  const int32_t result = RunBuiltin(lock, *builtin, args, rawArgs, request, reply, destroy);
  // A handler may have written part of a reply before it failed; clearing it here keeps that out
  // of the result.
  if (result > 0)
    reply.clear();
  return result;
}

// Handlers that wait take the lock so that Progress can release it; the others run from start to
// end under it. args and rawArgs are views into the command text and must not be kept after the
// call.
int32_t Connection::RunBuiltin(Lock& lock, const BuiltinCommand& command, const Args& args,
                               std::string_view rawArgs, std::string_view request,
                               std::string& reply, bool& destroy) {
  switch (command.id) {
  case Cmd::SystemComands:
    return Comands(rawArgs, reply);
  case Cmd::SystemInfo:
    SystemInfo(reply);
    return 0;
  case Cmd::SystemInfoErrText:
    reply = FLastError;
    return 0;
  case Cmd::SystemInfoVersion:
    Line(reply, ServerVersion);
    return 0;
  case Cmd::SystemTaskList:
    TaskList(reply);
    return 0;
  case Cmd::SystemAddHWndMsg:
    return AddHWndMsg(args);
  case Cmd::SystemDelHWnd:
    return DelHWnd(args);
  case Cmd::SystemDestroy:
    // Only raises the flag. Calling Close here would lock FMutex a second time in the same thread.
    destroy = true;
    return 0;
  case Cmd::SystemSleep:
    return Sleep(lock, args);
  case Cmd::SystemNotify:
    return NotifyCommand(args);
  case Cmd::DeviceList:
    for (int i = 0; i < static_cast<int>(FDevices.size()); ++i)
      Line(reply, DeviceLine(i));
    return 0;
  case Cmd::DeviceSelect:
    return Select(args);
  case Cmd::DeviceInfo:
    DeviceInfo(reply);
    return 0;
  case Cmd::DeviceInfoIndex:
    reply = std::to_string(Current());
    return 0;
  case Cmd::DeviceInfoMode:
    reply = FSelected < 0 ? "auto" : "manual";
    return 0;
  case Cmd::DeviceSearchComPort:
    return SearchComPort(lock, args, reply);
  case Cmd::CardInfo:
    CardInfo(reply);
    return 0;
  case Cmd::CardUnlock:
    return Unlock();
  case Cmd::CardEcho:
    // Needs no card and not even a device: Current() may be -1 in these notifications.
    reply.assign(request);
    Notify(dnProgress, Current(), 0);
    Notify(dnProgress, Current(), 100);
    return 0;
  case Cmd::CardApdu:
    return Apdu(request, reply);
  case Cmd::CardInsert:
    return Insert(args);
  case Cmd::CardRemove:
    return Remove(args);
  }
  return Fail(ErrInternal, std::string(command.path) + ": not implemented");
}

void Connection::Close() {
  {
    // The lock must be released before FNotifier.Stop, which joins a thread that may be waiting
    // for FMutex in RunEvent. That event then sees FClosed and returns.
    Lock lock(FMutex);
    FClosed = true;
    FWindows.clear();
    // Wakes commands waiting in Progress, which then fail with ErrClosed.
    FClosedSignal.notify_all();
  }
  FNotifier.Stop();
}

// Devices and cards -------------------------------------------------------

int Connection::Current() const {
  if (FDevices.empty())
    return -1;
  // A manual choice holds even when that device has no card.
  if (FSelected >= 0)
    return FSelected;
  // In automatic mode the device that last received a valid card wins while that card is in.
  // FAutoDevice is not reset on removal, so the state is tested here.
  if (FAutoDevice >= 0 && FDevices[FAutoDevice].card == CardState::Active)
    return FAutoDevice;
  // Otherwise the lowest device with an active card, then the lowest with an invalid one, then
  // device 0. With device 0 empty, an invalid card in 1 and an active one in 2 the result is 2;
  // once that card is removed it is 1.
  for (const CardState state : {CardState::Active, CardState::Invalid})
    for (std::size_t i = 0; i < FDevices.size(); ++i)
      if (FDevices[i].card == state)
        return static_cast<int>(i);
  return 0;
}

std::string Connection::DeviceLine(int index) const {
  return FDevices[index].name + " on " + Com(FDevices[index].port);
}

std::string Connection::CardStateText(const Device& device) const {
  switch (device.card) {
  case CardState::None:
    return "no card";
  case CardState::Invalid:
    return "invalid card";
  case CardState::Active:
    break;
  }
  return device.locked ? "card locked" : "card active";
}

void Connection::NotifyRaw(int32_t code, intptr_t lParam, uint32_t count) {
  // Without a registered window the notification is dropped, not kept for later. The cast through
  // uint32_t stops sign extension, so code -1 arrives as 0xFFFFFFFF in a 64-bit wParam too.
  for (const Window& window : FWindows)
    FNotifier.Post(window.wnd, window.msg, static_cast<uintptr_t>(static_cast<uint32_t>(code)),
                   lParam, count);
}

// byte0 carries the device number in the calls here, or -1 where no device applies.
void Connection::Notify(int32_t code, int byte0, int byte2, int byte3, uint32_t count) {
  NotifyRaw(code, DulmoPackLParam(byte0, byte2, byte3), count);
}

// The posts follow a fixed order: detection, the verdict on the ATR, then the changed information
// and task list. The caller holds FMutex throughout, so a client that answers the first post with
// a command waits and then sees the finished state.
void Connection::InsertCard(int device, const std::vector<uint8_t>& atr) {
  Device& d = FDevices[device];
  d.atr = atr;
  Notify(dnCardDetect, device);
  if (IsValidAtr(atr)) {
    d.card = CardState::Active;
    // A newly inserted valid card refuses Card,Apdu until Card,Unlock has run.
    d.locked = true;
    // Makes this device the current one in automatic mode, ahead of lower-numbered ones.
    FAutoDevice = device;
    Notify(dnCardValid, device);
    Notify(dnCardActive, device);
  } else {
    d.card = CardState::Invalid;
    d.locked = false;
    Notify(dnCardInvalid, device);
  }
  Notify(dnCardInfoChange, device);
  Notify(dnTaskListChange, device);
}

void Connection::RemoveCard(int device) {
  Device& d = FDevices[device];
  d.card = CardState::None;
  d.locked = false;
  d.atr.clear();
  Notify(dnCardWait, device);
  Notify(dnCardInfoChange, device);
  Notify(dnTaskListChange, device);
}

// Does not test the lock, because Card,Unlock comes through here as well; Apdu tests it
// separately.
int32_t Connection::UsableCard(std::string_view path, int& device) {
  device = Current();
  const std::string where = std::string(path) + ": ";
  if (device < 0)
    return Fail(ErrDevice, where + "no device");
  const Device& d = FDevices[device];
  const std::string in = " in device " + std::to_string(device);
  if (d.card == CardState::None)
    return Fail(ErrCard, where + "no card" + in);
  if (d.card == CardState::Invalid)
    return Fail(ErrCard, where + "invalid card" + in);
  return 0;
}

// Timing ------------------------------------------------------------------

bool Connection::Progress(Lock& lock, uint32_t ms, const std::function<void(int percent)>& post) {
  const auto start = Notifier::Clock::now();
  for (int step = 0; step <= 4; ++step) {
    // Each deadline is counted from start, so delays don't add up. For 10 ms the integer division
    // gives 0, 2, 5, 7 and 10 ms; for 0 ms all five steps follow at once.
    const auto due = start + std::chrono::milliseconds(ms) * step / 4;
    // The wait releases FMutex, so other commands and events can change devices, selection and
    // windows meanwhile. Callers must look at that state again afterwards and keep no reference
    // into FDevices across the call.
    if (step > 0 && FClosedSignal.wait_until(lock, due, [this] { return FClosed; }))
      return false;
    post(step * 25);
  }
  return true;
}

// Event times count from the first window registration, not from the opening of the connection.
// Later registrations don't restart them.
void Connection::StartEvents() {
  if (FEventsStarted)
    return;
  FEventsStarted = true;
  const auto start = Notifier::Clock::now();
  // The action captures the index and locks FMutex itself. The notifier runs it without holding
  // its own mutex, so scheduling under FMutex can't deadlock with it.
  for (std::size_t i = 0; i < FScenario.events.size(); ++i)
    FNotifier.Schedule(start + std::chrono::milliseconds(FScenario.events[i].atMs),
                       [this, i] { RunEvent(i); });
}

// Runs on the notifier's thread, between the commands of clients.
void Connection::RunEvent(std::size_t index) {
  Lock lock(FMutex);
  if (FClosed)
    return;
  const ScenarioEvent& event = FScenario.events[index];
  switch (event.kind) {
  case EventKind::Insert:
    // A command may have filled or emptied the device before the event was due; the event is then
    // skipped without an error.
    if (FDevices[event.device].card == CardState::None)
      InsertCard(event.device, event.atr);
    break;
  case EventKind::Remove:
    if (FDevices[event.device].card != CardState::None)
      RemoveCard(event.device);
    break;
  case EventKind::Notify:
    Notify(event.code, event.device, event.byte2, event.byte3);
    break;
  }
}

// Commands ----------------------------------------------------------------

int32_t Connection::Comands(std::string_view path, std::string& reply) {
  // An empty path finds the root and lists the top level. A command without subcommands gives an
  // empty reply and still succeeds.
  const auto it = FTree.find(std::string(path));
  // An unlisted command gets the same error as one that doesn't exist.
  if (it == FTree.end() || (it->second.builtin != nullptr && !it->second.builtin->listed))
    return Fail(ErrBadArgument, "System,Comands: no command " + ShowCommand(path));
  for (const std::string& child : it->second.children)
    Line(reply, child);
  return 0;
}

std::vector<Connection::Window>::iterator Connection::FindWindow(void* wnd) {
  return std::find_if(FWindows.begin(), FWindows.end(),
                      [wnd](const Window& w) { return w.wnd == wnd; });
}

int32_t Connection::AddHWndMsg(const Args& args) {
  void* wnd = nullptr;
  int64_t msg = 0;
  if (!ParseWindow(args[0], wnd))
    return Fail(ErrBadArgument, "System,AddHWndMsg: bad window " + Quoted(args[0]));
  if (!ParseInt(args[1], 1, UINT32_MAX, msg))
    return Fail(ErrBadArgument, "System,AddHWndMsg: bad message number " + Quoted(args[1]));
  // Each window has at most one entry. Registering it again replaces the message number, so it
  // doesn't receive notifications twice.
  const auto it = FindWindow(wnd);
  if (it != FWindows.end())
    it->msg = static_cast<unsigned int>(msg);
  else
    FWindows.push_back({wnd, static_cast<unsigned int>(msg)});
  StartEvents();
  return 0;
}

int32_t Connection::DelHWnd(const Args& args) {
  void* wnd = nullptr;
  if (!ParseWindow(args[0], wnd))
    return Fail(ErrBadArgument, "System,DelHWnd: bad window " + Quoted(args[0]));
  const auto it = FindWindow(wnd);
  if (it == FWindows.end())
    return Fail(ErrBadArgument,
                "System,DelHWnd: window " + ShowCommand(args[0]) + " is not registered");
  // The window leaves the list first, and FMutex keeps new posts from being queued for it.
  // DropWindow then discards queued posts and waits for one in progress, so nothing reaches the
  // window after this command returns.
  FWindows.erase(it);
  FNotifier.DropWindow(wnd);
  return 0;
}

int32_t Connection::Sleep(Lock& lock, const Args& args) {
  int64_t ms = 0;
  if (!ParseInt(args[0], 0, MaxSleepMs, ms))
    return Fail(ErrBadArgument, "System,Sleep: bad time " + Quoted(args[0]) + " (0 to " +
                                    std::to_string(MaxSleepMs) + " ms)");
  // Current() is read again at each step, since the selection can change while the lock is
  // released.
  if (!Progress(lock, static_cast<uint32_t>(ms),
                [this](int percent) { Notify(dnProgress, Current(), percent); }))
    return Fail(ErrClosed, "System,Sleep: connection closed");
  return 0;
}

int32_t Connection::NotifyCommand(const Args& args) {
  int64_t code = 0;
  uint32_t lParam = 0;
  int64_t count = 1;
  if (!ParseInt(args[0], INT32_MIN, INT32_MAX, code))
    return Fail(ErrBadArgument, "System,Notify: bad code " + Quoted(args[0]));
  if (!ParseLParam(args[1], lParam))
    return Fail(ErrBadArgument, "System,Notify: bad lparam " + Quoted(args[1]));
  // The count is optional and defaults to 1.
  if (args.size() > 2 && !ParseInt(args[2], 1, MaxNotifyCount, count))
    return Fail(ErrBadArgument, "System,Notify: bad count " + Quoted(args[2]) + " (1 to " +
                                    std::to_string(MaxNotifyCount) + ")");
  // The value is widened without a sign, so 0xFFFFFFFF arrives as 4294967295 in a 64-bit lParam.
  // The count travels with a single queue entry per window, so a large one doesn't fill the queue.
  NotifyRaw(static_cast<int32_t>(code), static_cast<intptr_t>(lParam),
            static_cast<uint32_t>(count));
  return 0;
}

int32_t Connection::Select(const Args& args) {
  int64_t index = 0;
  // -1 returns to automatic selection and is accepted even when there are no devices.
  if (!ParseInt(args[0], -1, INT32_MAX, index))
    return Fail(ErrBadArgument, "Device,Select: bad device number " + Quoted(args[0]));
  if (index >= static_cast<int64_t>(FDevices.size()))
    return Fail(ErrDevice, "Device,Select: no device " + std::to_string(index));
  FSelected = static_cast<int>(index);
  Notify(dnCardInfoChange, Current());
  return 0;
}

int32_t Connection::SearchComPort(Lock& lock, const Args& args, std::string& reply) {
  int64_t port = 0;
  if (!ParseInt(args[0], 1, MaxPort, port))
    return Fail(ErrBadArgument, "Device,SearchComPort: bad port " + Quoted(args[0]) + " (1 to " +
                                    std::to_string(MaxPort) + ")");
  const int p = static_cast<int>(port);
  // The port and the percentage travel in byte2 and byte3; byte0 is -1 as no device is known yet.
  if (!Progress(lock, FScenario.searchMs,
                [this, p](int percent) { Notify(dnDeviceSearch, -1, p, percent); }))
    return Fail(ErrClosed, "Device,SearchComPort: connection closed");
  const std::string where = "Device,SearchComPort: ";
  // This list is tested first, so such a port fails even if a device of the scenario is set on it.
  if (std::find(FScenario.noReaderPorts.begin(), FScenario.noReaderPorts.end(), p) !=
      FScenario.noReaderPorts.end())
    return Fail(ErrDevice, where + "no reader on " + Com(p));
  // Must come after the wait: another search for the same port may have added the device
  // meanwhile, and testing earlier could add it twice. A known port returns its device without any
  // change notification.
  for (std::size_t i = 0; i < FDevices.size(); ++i)
    if (FDevices[i].port == p) {
      Line(reply, DeviceLine(static_cast<int>(i)));
      return 0;
    }
  if (FDevices.size() >= static_cast<std::size_t>(MaxDevices))
    return Fail(ErrDevice,
                where + "no room for more than " + std::to_string(MaxDevices) + " devices");
  Device device;
  device.port = p;
  // The number is the index the device is about to get: with two devices present the new one is
  // "Reader 2" at index 2.
  device.name = "Reader " + std::to_string(FDevices.size());
  FDevices.push_back(std::move(device));
  Line(reply, DeviceLine(static_cast<int>(FDevices.size() - 1)));
  Notify(dnDeviceListChange, -1);
  Notify(dnTaskListChange, -1);
  return 0;
}

int32_t Connection::Unlock() {
  int device = 0;
  if (const int32_t error = UsableCard("Card,Unlock", device))
    return error;
  Device& d = FDevices[device];
  // Unlocking an open card succeeds without notifications, since nothing changed.
  if (d.locked) {
    d.locked = false;
    Notify(dnCardInfoChange, device);
    Notify(dnTaskListChange, device);
  }
  return 0;
}

int32_t Connection::Apdu(std::string_view request, std::string& reply) {
  int device = 0;
  if (const int32_t error = UsableCard("Card,Apdu", device))
    return error;
  if (FDevices[device].locked)
    return Fail(ErrCard, "Card,Apdu: the card in device " + std::to_string(device) +
                             " is locked (Card,Unlock, releases it)");
  // Returns 0 even for an error status: the command itself succeeded, and the client reads the
  // card's verdict from the last two bytes of the reply.
  const auto status = [&reply](uint8_t sw1, uint8_t sw2) {
    reply += static_cast<char>(sw1);
    reply += static_cast<char>(sw2);
    return 0;
  };
  const auto byte = [&request](std::size_t i) { return static_cast<uint8_t>(request[i]); };
  if (request.size() < 4)
    return status(0x67, 0x00);
  // Short APDU: header, then nothing, Le, Lc and data, or Lc, data and Le.
  std::string_view data;
  bool hasLe = false;
  int le = 0;
  if (request.size() == 5) {
    hasLe = true;
    // An Le byte of 0 asks for 256 bytes.
    le = byte(4) == 0 ? 256 : byte(4);
  } else if (request.size() > 5) {
    const std::size_t lc = byte(4);
    // The total length must match Lc exactly, with or without a final Le. 00 A4 00 00 02 3F 00 has
    // 7 bytes and Lc 2, so its data is 3F 00 and it has no Le. Lc 0 in a longer request would
    // begin the extended form, which is refused.
    if (lc == 0 || (request.size() != 5 + lc && request.size() != 6 + lc))
      return status(0x67, 0x00);
    data = request.substr(5, lc);
    if (request.size() == 6 + lc) {
      hasLe = true;
      le = byte(5 + lc) == 0 ? 256 : byte(5 + lc);
    }
  }
  // Only the instruction byte decides; the class byte is not looked at.
  switch (byte(1)) {
  case 0xA4: // SELECT: the name selected comes back
    reply.assign(data);
    return status(0x90, 0x00);
  case 0xB0: { // READ BINARY: byte i of the file is its offset's low byte
    if (!hasLe || !data.empty())
      return status(0x67, 0x00);
    // P1 is the high byte and P2 the low one. An offset of 0x01FE with Le 4 returns FE FF 00 01.
    const int offset = byte(2) << 8 | byte(3);
    for (int i = 0; i < le; ++i)
      reply += static_cast<char>((offset + i) & 0xFF);
    return status(0x90, 0x00);
  }
  case 0xD6: // UPDATE BINARY
    // The data is not stored, so a later READ BINARY still returns its fixed pattern.
    return status(data.empty() ? 0x67 : 0x90, 0x00);
  case 0x84: // GET CHALLENGE
    if (!hasLe || !data.empty())
      return status(0x67, 0x00);
    for (int i = 0; i < le; ++i) {
      // A linear congruential step that wraps at 32 bits. Bits 16 to 23 are used because the
      // lowest bits of such a generator repeat quickly. The state carries over between calls and
      // starts from a fixed value, so each connection yields the same sequence.
      FChallenge = FChallenge * 1103515245u + 12345u;
      reply += static_cast<char>(FChallenge >> 16);
    }
    return status(0x90, 0x00);
  default:
    return status(0x6D, 0x00);
  }
}

int32_t Connection::DeviceArgument(const std::string& where, const Args& args, int& device) {
  int64_t index = Current();
  // An empty first argument also means the current device, which lets "Card,Insert,," be followed
  // by an ATR alone.
  if (!args.empty() && !args[0].empty() && !ParseInt(args[0], 0, INT32_MAX, index))
    return Fail(ErrBadArgument, where + "bad device number " + Quoted(args[0]));
  // Parsing admits no negative number, so this is reached only when Current() found no device.
  if (index < 0)
    return Fail(ErrDevice, where + "no device");
  if (index >= static_cast<int64_t>(FDevices.size()))
    return Fail(ErrDevice, where + "no device " + std::to_string(index));
  device = static_cast<int>(index);
  return 0;
}

int32_t Connection::Insert(const Args& args) {
  const std::string where = "Card,Insert: ";
  int device = 0;
  if (const int32_t error = DeviceArgument(where, args, device))
    return error;
  std::vector<uint8_t> atr = DefaultAtr();
  // 33 bytes is the longest answer to reset, counting its initial byte. An ATR that is readable
  // hex but not valid passes here; InsertCard then makes it an invalid card.
  if (args.size() > 1 && (!ParseHexBytes(args[1], atr) || atr.empty() || atr.size() > 33))
    return Fail(ErrBadArgument, where + "bad ATR " + Quoted(args[1]) + " (1 to 33 hex bytes)");
  if (FDevices[device].card != CardState::None)
    return Fail(ErrCard, where + "device " + std::to_string(device) + " holds a card already");
  InsertCard(device, atr);
  return 0;
}

int32_t Connection::Remove(const Args& args) {
  const std::string where = "Card,Remove: ";
  int device = 0;
  if (const int32_t error = DeviceArgument(where, args, device))
    return error;
  // An invalid card can be removed like an active one.
  if (FDevices[device].card == CardState::None)
    return Fail(ErrCard, where + "no card in device " + std::to_string(device));
  RemoveCard(device);
  return 0;
}

// Text replies ------------------------------------------------------------

void Connection::SystemInfo(std::string& reply) const {
  Line(reply, std::string("Server: ") + ServerVersion);
  Line(reply, "Handle: " + std::to_string(FHandle));
  Line(reply, "Devices: " + std::to_string(FDevices.size()));
  Line(reply, "Windows: " + std::to_string(FWindows.size()));
  Line(reply, std::string("Notifications: ") + (FNotifier.CanPost() ? "posted" : "not posted"));
  Line(reply, "Scenario: " + FScenarioName);
}

void Connection::TaskList(std::string& reply) const {
  Line(reply, "Task 0: card server, " + std::to_string(FDevices.size()) + " devices");
  // Task 0 is the server, so device i appears as task i + 1.
  for (std::size_t i = 0; i < FDevices.size(); ++i) {
    const Device& d = FDevices[i];
    const std::string state = d.card == CardState::None ? "waiting for card" : CardStateText(d);
    Line(reply,
         "Task " + std::to_string(i + 1) + ": " + DeviceLine(static_cast<int>(i)) + ", " + state);
  }
}

void Connection::DeviceInfo(std::string& reply) const {
  const int current = Current();
  Line(reply, "Index: " + std::to_string(current));
  Line(reply, std::string("Mode: ") + (FSelected < 0 ? "auto" : "manual"));
  // Without a device there is nothing to index in FDevices, so the reply ends here.
  if (current < 0) {
    Line(reply, "No device");
    return;
  }
  const Device& d = FDevices[current];
  Line(reply, "Name: " + d.name);
  Line(reply, "Port: " + Com(d.port));
  Line(reply, "Card: " + CardStateText(d));
  Line(reply, "Firmware: SIM 2.04");
}

void Connection::CardInfo(std::string& reply) const {
  const int current = Current();
  Line(reply, "Device: " + std::to_string(current));
  if (current < 0) {
    Line(reply, "State: no device");
    return;
  }
  const Device& d = FDevices[current];
  Line(reply, "Port: " + Com(d.port));
  // The reply grows with the state: an invalid card still shows its ATR, but only an active one
  // has a protocol and a lock.
  switch (d.card) {
  case CardState::None:
    Line(reply, "State: no card");
    return;
  case CardState::Invalid:
    Line(reply, "State: invalid");
    Line(reply, "ATR: " + Hex(d.atr));
    return;
  case CardState::Active:
    break;
  }
  Line(reply, "State: active");
  Line(reply, "ATR: " + Hex(d.atr));
  Line(reply, "Protocol: " + Protocol(d.atr));
  Line(reply, std::string("Locked: ") + (d.locked ? "yes" : "no"));
}

} // namespace simserver
