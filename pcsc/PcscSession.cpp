/*
 * Runs a client's commands in the calling thread while a monitor thread follows the readers, posts
 * their events to the registered windows and connects to the chosen card by itself. Card commands
 * take the hold on FCard first and connect on demand; the monitor merely tries for that hold, so
 * it does not wait behind a long command. The two sides share the selection and announcement flags
 * under FStateLock, the windows under FWindowsLock, and the card connection. Commands list readers
 * through FQuery, while the monitor waits on a context of its own. Methods that change what the
 * monitor should do set their flags first and then wake it.
 */
#include "pcsc/PcscSession.h"

#include "component/DulmoComand.h"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace pcsc {

namespace {

// The reader name by which PC/SC reports that readers were added or removed, in place of a real
// reader.
constexpr const char* PnpReader = "\\\\?PnP?\\Notification";
// Bounds one wait of the monitor. It is also the pace at which a failed automatic connection is
// tried again, and the longest delay when a cancel arrives just before the wait begins.
constexpr DWORD MonitorTimeoutMs = 500;
constexpr int ServiceRetryMs = 250;

using PostMessageFn = int (*)(void*, unsigned int, uintptr_t, intptr_t);

PostMessageFn HostPostMessage() {
  // Looked up once among the symbols already in the process. A null result is kept too, and Post
  // then does nothing.
  static const auto fn = reinterpret_cast<PostMessageFn>(dlsym(RTLD_DEFAULT, "PostMessageA"));
  return fn;
}

// Each line ends in CR LF, the last one included; no lines give an empty reply.
Bytes TextReply(const std::vector<std::string>& lines) {
  Bytes bytes;
  for (const auto& line : lines) {
    bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.push_back('\r');
    bytes.push_back('\n');
  }
  return bytes;
}

Reply Text(const std::vector<std::string>& lines) {
  return {TextReply(lines), true};
}
// A single text goes out as it is, without a line end, unlike the list form.
Reply Text(const std::string& line) {
  return {Bytes(line.begin(), line.end()), true};
}

// The whole text must be a decimal number: "-1" passes, while "", "+1", " 1", "12x" and a number
// too large for the type fail. After "12x" value already holds 12, so callers must look at the
// result first.
bool ParseInt(const std::string& text, long long& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last && first != last;
}

std::string ShareText(DWORD share) {
  switch (share) {
  case SCARD_SHARE_EXCLUSIVE:
    return "exclusive";
  case SCARD_SHARE_DIRECT:
    return "direct";
  default:
    return "shared";
  }
}

// Tests single bits, so the event count in the upper half of state does no harm. The order
// matters: a reader that cannot be used is reported before its card, and exclusive use hides plain
// use. Example: PRESENT with INUSE gives "card present, in use".
std::string StateText(DWORD state) {
  if (state & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE))
    return "unknown reader";
  if (state & SCARD_STATE_UNAVAILABLE)
    return "reader unavailable";
  if (state & SCARD_STATE_EMPTY)
    return "no card";
  if (!(state & SCARD_STATE_PRESENT))
    return "state not known";
  std::string text = "card present";
  if (state & SCARD_STATE_MUTE)
    text += ", mute";
  if (state & SCARD_STATE_UNPOWERED)
    text += ", unpowered";
  if (state & SCARD_STATE_EXCLUSIVE)
    text += ", in exclusive use";
  else if (state & SCARD_STATE_INUSE)
    text += ", in use";
  return text;
}

// Expects the one protocol in force, not a mask: T0 and T1 together would give "none", as does 0
// after a direct connection without protocol.
std::string ProtocolText(DWORD protocol) {
  switch (protocol) {
  case SCARD_PROTOCOL_T0:
    return "T=0";
  case SCARD_PROTOCOL_T1:
    return "T=1";
  case SCARD_PROTOCOL_RAW:
    return "raw";
  default:
    return "none";
  }
}

} // namespace

// Life ----------------------------------------------------------------------

Session::Session() {
  // Done before the thread starts, so a failure here throws with no thread left to join, and no
  // session exists without the service.
  const LONG rv = FQuery.Establish();
  if (rv != SCARD_S_SUCCESS)
    throw CommandError(ErrService,
                       "Establishing the PC/SC context (is pcscd running?): " + PcscErrorText(rv));
  FMonitor = std::thread([this] { MonitorLoop(); });
}

Session::~Session() {
  // FStop must be set before the wake, or the monitor could wake, find nothing to do and wait
  // again. The join comes before the members go, since the thread uses them to its end.
  FStop = true;
  WakeMonitor();
  if (FMonitor.joinable())
    FMonitor.join();
}

std::string Session::ErrText() const {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FErrText;
}

void Session::SetErrText(const std::string& text) {
  std::lock_guard<std::mutex> lock(FStateLock);
  FErrText = text;
}

// Commands ------------------------------------------------------------------

Reply Session::Execute(const ParsedCommand& command, const Bytes& request) {
  // ParseCommand has checked the number of arguments, so args[0] and, for the window message,
  // args[1] exist where they are used unchecked below.
  const auto& args = command.args;
  switch (command.entry->id) {
  case Cmd::SystemComands: {
    std::string path;
    // The path was split at its commas and is joined again here: "System,Comands,Device,Info,"
    // arrives as Device and Info and asks for "Device,Info".
    for (const auto& arg : args)
      path += (path.empty() ? "" : ",") + arg;
    const auto children = CommandChildren(path);
    if (!children)
      throw CommandError(ErrUsage, "No command group \"" + path + "\"");
    return Text(*children);
  }
  case Cmd::SystemInfo: {
    // Passing a flag makes a lost service an empty list instead of an exception, so this command
    // can report it.
    bool up = true;
    const auto readers = QueryReaders(&up);
    return Text({"PC/SC card-server library " DULMO_PCSC_VERSION,
                 std::string("PC/SC service: ") + (up ? "running" : "not reachable"),
                 "Readers: " + std::to_string(readers.size())});
  }
  case Cmd::SystemInfoErrText:
    return Text(ErrText());
  case Cmd::SystemTaskList:
    return TaskList();
  case Cmd::SystemAddHWndMsg:
    return AddWindow(args);
  case Cmd::SystemDelHWnd:
    return RemoveWindow(args[0]);
  case Cmd::SystemDestroy:
    return {}; // the entry point ends the session
  case Cmd::DeviceList:
    return DeviceList();
  case Cmd::DeviceSelect:
    return DeviceSelect(args[0]);
  case Cmd::DeviceInfo:
    return DeviceInfo();
  case Cmd::DeviceInfoIndex:
    return DeviceInfoIndex();
  case Cmd::DeviceInfoMode: {
    std::lock_guard<std::mutex> lock(FStateLock);
    return Text(FShared.autoSelect ? "auto" : "manual");
  }
  case Cmd::DeviceSearchComPort: {
    // The answer is an error in either case; the number only serves to name the port in it.
    long long port = 0;
    if (!ParseInt(args[0], port))
      throw CommandError(ErrUsage, "COM port \"" + args[0] + "\" is not a number");
    throw CommandError(ErrUsage, "COM" + std::to_string(port) +
                                     " not searched: serial readers are set up in pcscd "
                                     "(an entry in /etc/reader.conf.d naming driver and port); "
                                     "after a restart of pcscd they appear in Device,List,");
  }
  case Cmd::CardInfo:
    return CardInfo();
  case Cmd::CardApdu:
  case Cmd::CardApduAuto:
    return CardApdu(command.entry->id == Cmd::CardApduAuto, request);
  case Cmd::CardReset:
    return CardReset(args);
  case Cmd::CardConnect:
    return CardConnect(args);
  case Cmd::CardDisconnect:
    return CardDisconnect(args);
  case Cmd::CardLock: {
    // The hold ends with this command, but the transaction goes on until it is ended, normally by
    // Card,Unlock.
    const auto hold = FCard.Hold();
    OnCard([this] {
      FCard.BeginTransaction();
      return Bytes();
    });
    return {};
  }
  case Cmd::CardUnlock: {
    if (!FCard.Snapshot().locked)
      return {}; // nothing to end: no need to wait for the card
    const auto hold = FCard.Hold();
    FCard.EndTransaction();
    return {};
  }
  }
  // Reached only by an id without a case above, since every case returns or throws.
  throw CommandError(ErrUsage, "Command not handled");
}

// With serviceUp an unreachable service gives an empty list and false; without it the same
// condition throws ErrService. Other PC/SC errors throw either way. FQueryLock lets one caller at
// a time use or replace the context.
std::vector<ReaderStatus> Session::QueryReaders(bool* serviceUp) {
  std::lock_guard<std::mutex> lock(FQueryLock);
  std::vector<ReaderStatus> readers;
  LONG rv = SCARD_S_SUCCESS;
  // Two rounds are enough for a restarted pcscd: the first finds the old context dead and releases
  // it, the second establishes a new one and reads again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!FQuery.Valid()) {
      rv = FQuery.Establish();
      if (rv != SCARD_S_SUCCESS)
        break;
    }
    rv = ReadReaders(SystemReaderCalls(), FQuery.Get(), readers);
    if (!IsServiceLost(rv))
      break;
    FQuery.Release(); // pcscd was restarted: once more with a new context
  }
  // A context that could not be established counts as service down, even if its error code is not
  // among those of IsServiceLost.
  if (serviceUp != nullptr)
    *serviceUp = rv == SCARD_S_SUCCESS || (FQuery.Valid() && !IsServiceLost(rv));
  if (rv == SCARD_S_SUCCESS)
    return readers;
  if (IsServiceLost(rv) || !FQuery.Valid()) {
    if (serviceUp != nullptr)
      return {}; // without pcscd there are no readers
    throw CommandError(ErrService, "The PC/SC service is not reachable (is pcscd running?): " +
                                       PcscErrorText(rv));
  }
  Fail(ErrPcsc, "Listing the readers", rv);
}

Selection Session::CurrentSelection() const {
  Selection selection;
  {
    // FStateLock is given back before FCard is asked, so the two are never nested here. The result
    // may therefore join values from slightly different moments.
    std::lock_guard<std::mutex> lock(FStateLock);
    selection.autoSelect = FShared.autoSelect;
    selection.selectedReader = FShared.selectedReader;
  }
  selection.cardReader = FCard.Snapshot().reader;
  return selection;
}

ReaderChoice Session::Choose(const std::vector<ReaderStatus>& readers) const {
  return ChooseReader(readers, CurrentSelection());
}

void Session::Connected() {
  // Clearing activeAnnounced lets the next monitor round post dnCardActive for a connection that a
  // command has made.
  std::lock_guard<std::mutex> lock(FStateLock);
  FShared.activeAnnounced = false; // the monitor announces the card
  FShared.userDisconnected = false;
}

// The caller has the hold on FCard. An existing connection is kept whatever its share mode; a new
// one is shared and leaves the choice between T=0 and T=1 open.
void Session::EnsureCard() {
  if (FCard.Connected())
    return;
  const auto choice = Choose(QueryReaders());
  if (choice.reader.empty())
    throw CommandError(ErrNoCard, choice.whyNone);
  FCard.Connect(choice.reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
  Connected();
}

// action may run twice, so it must be able to start over from the beginning. Only ErrService leads
// to the second run; card errors go straight to the caller, as does any failure of the second run.
Bytes Session::OnCard(const std::function<Bytes()>& action) {
  EnsureCard();
  try {
    return action();
  } catch (const CommandError& e) {
    if (e.Code() != ErrService)
      throw;
  }
  // pcscd went away under the connection, which is gone with it: if it is
  // back, the card is reached through a new one.
  EnsureCard();
  return action();
}

Reply Session::DeviceList() {
  // The flag is not read; it is passed so that a lost service gives an empty list and no error.
  bool up = true;
  std::vector<std::string> names;
  for (const auto& reader : QueryReaders(&up))
    names.push_back(reader.name);
  return Text(names);
}

Reply Session::DeviceSelect(const std::string& arg) {
  long long index = 0;
  if (!ParseInt(arg, index))
    throw CommandError(ErrUsage, "Reader index \"" + arg + "\" is not a number");
  bool up = true;
  // Automatic choice can be set while the service is away. An index means nothing without the
  // list, so that case throws.
  const auto readers = index == -1 ? QueryReaders(&up) : QueryReaders();
  Selection selection;
  if (index != -1) {
    if (index < 0 || index >= static_cast<long long>(readers.size()))
      throw CommandError(ErrUsage, "No reader " + arg + "; Device,List, shows " +
                                       std::to_string(readers.size()) + " reader(s)");
    selection.autoSelect = false;
    // The name is kept, not the index, because indexes shift when a reader is added or removed.
    selection.selectedReader = readers[static_cast<std::size_t>(index)].name;
  }
  {
    std::lock_guard<std::mutex> state(FStateLock);
    FShared.autoSelect = selection.autoSelect;
    FShared.selectedReader = selection.selectedReader;
    // Selecting a reader lifts an earlier Card,Disconnect, so the monitor may connect again.
    FShared.userDisconnected = false;
  }
  // A connection elsewhere than the new choice ends (automatic: the first
  // reader holding a card); the monitor connects to the chosen card and
  // announces it.
  const std::string connected = FCard.Snapshot().reader;
  // The local selection names no connected reader, so the choice is made afresh and not in favour
  // of the present connection. The drop is requested, not carried out here, because this method
  // does not take the hold.
  if (!connected.empty() && connected != ChooseReader(readers, selection).reader)
    FCard.RequestDrop(connected, false);
  else if (!connected.empty())
    FCard.CancelDrop(); // of an earlier selection that has not taken effect yet

  WakeMonitor();
  return {};
}

Reply Session::DeviceInfo() {
  bool up = true;
  const auto readers = QueryReaders(&up);
  // The vector type is spelled out so that a lone line takes the list form, with its line end.
  if (!up)
    return Text(std::vector<std::string>{"PC/SC service not reachable"});
  const auto choice = Choose(readers);
  const std::string mode =
      std::string("Mode: ") + (CurrentSelection().autoSelect ? "auto" : "manual");
  if (choice.reader.empty())
    return Text({"Reader: none (" + choice.whyNone + ")", mode});
  const auto it = std::find_if(readers.begin(), readers.end(), [&choice](const ReaderStatus& r) {
    return r.name == choice.reader;
  });
  // A connection to another reader says nothing about this one, so its protocol is shown only when
  // the names agree.
  const auto card = FCard.Snapshot();
  return Text({"Reader: " + choice.reader, "Index: " + std::to_string(it - readers.begin()), mode,
               "State: " + StateText(it->state),
               "Protocol: " + (card.reader == choice.reader ? ProtocolText(card.protocol)
                                                            : std::string("not connected"))});
}

Reply Session::DeviceInfoIndex() {
  bool up = true;
  const auto readers = QueryReaders(&up);
  const std::string reader = Choose(readers).reader;
  const auto it = std::find_if(readers.begin(), readers.end(),
                               [&reader](const ReaderStatus& r) { return r.name == reader; });
  // No reader gives -1 as an ordinary reply, not an error.
  return Text(std::to_string(reader.empty() || it == readers.end() ? -1 : it - readers.begin()));
}

Reply Session::CardApdu(bool automatic, const Bytes& request) {
  // Checked before the hold is taken, so a request that is too short never touches the card.
  if (request.size() < 4)
    throw CommandError(ErrUsage, "A command APDU has at least 4 bytes (CLA INS P1 P2); the "
                                 "request holds " +
                                     std::to_string(request.size()));
  const auto hold = FCard.Hold();
  // In this form 61xx and 6Cxx go back to the client, which must follow them itself.
  if (!automatic)
    return {OnCard([this, &request] { return FCard.Transmit(request); }), false};
  return {OnCard([this, &request] {
            try {
              // The whole exchange is one action: if the service is lost halfway, OnCard starts
              // again with the original APDU, not with a GET RESPONSE the new connection knows
              // nothing of.
              return ExchangeT0Auto(request,
                                    [this](const Bytes& apdu) { return FCard.Transmit(apdu); });
            } catch (const CommandError&) {
              // CommandError is itself a std::exception. Without this handler the next one would
              // turn its code into ErrPcsc, and OnCard would no longer see ErrService and try
              // again.
              throw;
            } catch (const std::exception& e) {
              throw CommandError(ErrPcsc, e.what());
            }
          }),
          false};
}

// Does not connect: it reads an existing connection or else uses what the reader reports. The hold
// covers the first part alone and is free again before the readers are queried.
Reply Session::CardInfo() {
  {
    const auto hold = FCard.Hold();
    if (FCard.Connected()) {
      Bytes atr;
      DWORD protocol = 0;
      const LONG rv = FCard.ReadStatus(atr, protocol);
      if (rv == SCARD_S_SUCCESS)
        return Text(AtrLines(atr, ProtocolText(protocol)));
      // After a reset the connection is still there and is kept; any other failure gives it up.
      // Both cases go on to the reader's report below.
      if (rv != SCARD_W_RESET_CARD && FCard.Connected())
        FCard.Drop(SCARD_LEAVE_CARD); // fall back to what the reader reports
    }
  }
  const auto readers = QueryReaders();
  const auto choice = Choose(readers);
  if (choice.reader.empty())
    throw CommandError(ErrNoCard, choice.whyNone);
  const auto it = std::find_if(readers.begin(), readers.end(), [&choice](const ReaderStatus& r) {
    return r.name == choice.reader;
  });
  // Having been chosen does not settle that the reader holds a card, so its state is tested
  // separately.
  if (!(it->state & SCARD_STATE_PRESENT))
    throw CommandError(ErrNoCard, "No card in " + Quoted(choice.reader));
  return Text(
      AtrLines(it->atr, (it->state & SCARD_STATE_MUTE) ? "none (mute card)" : "not connected"));
}

// No argument means warm. The words are compared exactly, so "COLD" is refused although command
// names ignore letter case. Without a connection OnCard makes one first and then resets.
Reply Session::CardReset(const std::vector<std::string>& args) {
  DWORD disposition = SCARD_RESET_CARD;
  if (!args.empty()) {
    if (args[0] == "cold")
      disposition = SCARD_UNPOWER_CARD;
    else if (args[0] != "warm")
      throw CommandError(ErrUsage, "Reset \"" + args[0] + "\" unknown; use warm or cold");
  }
  const auto hold = FCard.Hold();
  return {OnCard([this, disposition] { return FCard.Reset(disposition); }), false};
}

Reply Session::CardConnect(const std::vector<std::string>& args) {
  DWORD share = SCARD_SHARE_SHARED;
  DWORD protocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
  if (!args.empty()) {
    if (args[0] == "exclusive")
      share = SCARD_SHARE_EXCLUSIVE;
    else if (args[0] == "direct")
      share = SCARD_SHARE_DIRECT;
    else if (args[0] != "shared")
      throw CommandError(ErrUsage,
                         "Share mode \"" + args[0] + "\" unknown; use shared, exclusive or direct");
  }
  if (args.size() > 1) {
    if (args[1] == "T0")
      protocols = SCARD_PROTOCOL_T0;
    else if (args[1] == "T1")
      protocols = SCARD_PROTOCOL_T1;
    else if (args[1] != "any")
      throw CommandError(ErrUsage, "Protocol \"" + args[1] + "\" unknown; use T0, T1 or any");
  }
  // Plain "direct" asks for no protocol, which allows a connection with no card present.
  // "direct,any" names one and keeps T0 and T1.
  if (share == SCARD_SHARE_DIRECT && args.size() < 2)
    protocols = 0;
  // The arguments have been checked by now, so a mistyped word leaves the old connection alone. It
  // is dropped before the choice because Choose takes the connected reader into account; if no
  // reader is found, the old connection is gone all the same.
  const auto hold = FCard.Hold();
  FCard.Drop(SCARD_LEAVE_CARD);
  const auto choice = Choose(QueryReaders());
  if (choice.reader.empty())
    throw CommandError(ErrNoCard, "No reader to connect to: " + choice.whyNone);
  FCard.Connect(choice.reader, share, protocols);
  Connected();
  return {};
}

Reply Session::CardDisconnect(const std::vector<std::string>& args) {
  DWORD disposition = SCARD_LEAVE_CARD;
  if (!args.empty()) {
    if (args[0] == "reset")
      disposition = SCARD_RESET_CARD;
    else if (args[0] == "unpower")
      disposition = SCARD_UNPOWER_CARD;
    else if (args[0] == "eject")
      disposition = SCARD_EJECT_CARD;
    else if (args[0] != "leave")
      throw CommandError(ErrUsage, "Disposition \"" + args[0] +
                                       "\" unknown; use leave, reset, unpower or eject");
  }
  const auto hold = FCard.Hold();
  FCard.Drop(disposition);
  // FStateLock is taken inside the hold, as in ConnectChosen. Taking the hold while having
  // FStateLock would reverse that order and could deadlock.
  std::lock_guard<std::mutex> state(FStateLock);
  // Keeps the monitor from connecting to the same card again in its next round. A new card,
  // Device,Select or a connection made by a command clears it.
  FShared.userDisconnected = true;
  return {};
}

Reply Session::TaskList() {
  // A session has one connection, so there is one line with the fixed number 0, or an empty reply.
  const auto card = FCard.Snapshot();
  if (card.reader.empty())
    return Text(std::vector<std::string>{});
  std::string line =
      "0: " + card.reader + ", " + ShareText(card.share) + ", " + ProtocolText(card.protocol);
  if (card.locked)
    line += ", locked";
  return Text(std::vector<std::string>{line});
}

Reply Session::AddWindow(const std::vector<std::string>& args) {
  long long handle = 0;
  long long message = 0;
  if (!ParseInt(args[0], handle) || !ParseInt(args[1], message))
    throw CommandError(ErrUsage,
                       "Window \"" + args[0] + "\" or message \"" + args[1] + "\" is not a number");
  {
    std::lock_guard<std::mutex> lock(FWindowsLock);
    const auto h = static_cast<intptr_t>(handle);
    // Registering a window again replaces its message, so it does not get each event twice.
    std::erase_if(FWindows, [h](const Window& w) { return w.handle == h; });
    FWindows.push_back({h, static_cast<unsigned>(message)});
  }
  // The new window hears of the cards that are already there.
  {
    std::lock_guard<std::mutex> state(FStateLock);
    FShared.activeAnnounced = false;
  }
  // Set before the wake so that the next round finds it. Post writes to every registered window,
  // so the older ones hear the events again too.
  FReannounce = true;
  WakeMonitor();
  return {};
}

Reply Session::RemoveWindow(const std::string& arg) {
  long long handle = 0;
  if (!ParseInt(arg, handle))
    throw CommandError(ErrUsage, "Window \"" + arg + "\" is not a number");
  std::lock_guard<std::mutex> lock(FWindowsLock);
  const auto h = static_cast<intptr_t>(handle);
  // A handle that is not registered removes nothing and is no error.
  std::erase_if(FWindows, [h](const Window& w) { return w.handle == h; });
  return {};
}

// Monitor -------------------------------------------------------------------

void Session::Post(int32_t code, int deviceIndex, int byte2) {
  const PostMessageFn post = HostPostMessage();
  if (post == nullptr)
    return;
  // The copy keeps FWindowsLock free while the host's function runs, so that adding or removing a
  // window need not wait for it.
  std::vector<Window> windows;
  {
    std::lock_guard<std::mutex> lock(FWindowsLock);
    windows = FWindows;
  }
  for (const auto& w : windows)
    post(reinterpret_cast<void*>(w.handle), w.message, static_cast<uintptr_t>(code),
         DulmoPackLParam(deviceIndex, byte2));
}

void Session::WakeMonitor() {
  // A cancel is sent only while the monitor is inside its wait. The context is 0 while there is no
  // service, and then the monitor is napping instead.
  if (FMonitorWaiting) {
    const SCARDCONTEXT context = FMonitorContext;
    if (context != 0)
      SCardCancel(context);
  }
  // Nap tests FStop under this lock. Passing through it means the nap either sees the new value or
  // is already waiting when the notice comes, so a stop is not missed.
  std::lock_guard<std::mutex> lock(FNapLock);
  FNapWake.notify_all();
}

void Session::Nap(int milliseconds) {
  std::unique_lock<std::mutex> lock(FNapLock);
  // Only FStop ends the nap early; other wakes find the condition false and the rest of the time
  // is slept out.
  FNapWake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FStop.load(); });
}

// Compares a reader's new state with what was last announced and posts the differences, so
// repeated calls with the same state stay silent. Removal is handled before arrival, so a swapped
// card gives dnCardWait and then dnCardDetect in one call.
void Session::Watch(ReaderWatch& watch, int index, const SCARD_READERSTATE& state) {
  const DWORD s = state.dwEventState;
  const bool unavailable = (s & (SCARD_STATE_UNAVAILABLE | SCARD_STATE_UNKNOWN)) != 0;
  const bool present = (s & SCARD_STATE_PRESENT) != 0;
  // The upper half counts card events: 0x00030020 is count 3 with the PRESENT bit.
  const DWORD count = s >> 16;
  if (unavailable && !watch.unavailableAnnounced) {
    Post(dnDeviceError, index);
    FCard.RequestDrop(watch.name, false);
  }
  watch.unavailableAnnounced = unavailable;

  // A different count with a card present means that the card was changed between two looks.
  // Announced at 3 and now present at 5, the old card is reported gone and its connection is
  // dropped, although no empty state was seen.
  if (watch.cardAnnounced && (!present || count != watch.eventCount)) {
    watch.cardAnnounced = false;
    watch.exclusiveAnnounced = false;
    Post(dnCardWait, index);
    FCard.RequestDrop(watch.name, false);
  }
  if (present && !watch.cardAnnounced) {
    // The count is stored with the announcement; it is what the next call measures a swap against.
    watch.cardAnnounced = true;
    watch.eventCount = count;
    watch.mute = (s & SCARD_STATE_MUTE) != 0;
    Post(dnCardDetect, index);
    // A card that is neither mute nor has an ATR yet gets dnCardDetect alone.
    if (watch.mute)
      Post(dnCardInvalid, index);
    else if (state.cbAtr > 0)
      Post(dnCardValid, index);
    std::lock_guard<std::mutex> lock(FStateLock);
    FShared.userDisconnected = false; // a new card: connect to it again
  }
  if (present && (s & SCARD_STATE_EXCLUSIVE)) {
    const auto card = FCard.Snapshot();
    // The client's own exclusive connection is no news to it, so no message is posted, though the
    // flag below is set all the same.
    const bool ours = card.reader == watch.name && card.share == SCARD_SHARE_EXCLUSIVE;
    if (!ours && !watch.exclusiveAnnounced)
      Post(dnCardLock, index, -1);
    watch.exclusiveAnnounced = true;
  } else {
    // Cleared when exclusive use ends, so that the next one is posted again and ConnectChosen may
    // try once more.
    watch.exclusiveAnnounced = false;
  }
}

void Session::ConnectChosen(const std::vector<ReaderWatch>& watches) {
  // Built from what Watch has announced, without another query to pcscd, in the order of watches,
  // so an index here fits the posted device index. The ATR stays empty.
  std::vector<ReaderStatus> readers;
  for (const auto& w : watches)
    readers.push_back({w.name,
                       w.cardAnnounced ? SCARD_STATE_PRESENT | (w.mute ? SCARD_STATE_MUTE : 0)
                                       : static_cast<DWORD>(SCARD_STATE_EMPTY),
                       {}});
  const std::string reader = Choose(readers).reader;
  const auto it = std::find_if(readers.begin(), readers.end(),
                               [&reader](const ReaderStatus& r) { return r.name == reader; });
  // An empty choice matches no reader and ends here too, as does a reader whose card is missing or
  // unusable.
  if (it == readers.end() || !HoldsUsableCard(it->state))
    return;
  const int index = static_cast<int>(it - readers.begin());
  const std::string connected = FCard.Snapshot().reader;
  if (!connected.empty()) {
    bool announce = false;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      // Tested and set under one lock, so a connection is announced once. One to a reader other
      // than the chosen one is not announced.
      announce = connected == reader && !FShared.activeAnnounced;
      FShared.activeAnnounced = FShared.activeAnnounced || announce;
    }
    if (announce)
      Post(dnCardActive, index);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FShared.userDisconnected)
      return;
  }
  // Another program, or this client, has the card exclusively, so a shared connection would be
  // refused.
  if (watches[static_cast<std::size_t>(index)].exclusiveAnnounced)
    return;
  // A command that uses the card keeps it; the next round tries again.
  const auto hold = FCard.TryHold();
  // Connected is asked again under the hold, because a command may have connected since the
  // snapshot above.
  if (!hold.owns_lock() || FCard.Connected())
    return;
  try {
    FCard.Connect(reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
  } catch (const CommandError&) {
    return; // the client sees why when it uses the card
  }
  {
    std::lock_guard<std::mutex> state(FStateLock);
    // Set here because this method posts the event itself; otherwise the next round would post it
    // a second time.
    FShared.activeAnnounced = true;
  }
  Post(dnCardActive, index);
}

void Session::LoseService() {
  // Every handle of the client went with pcscd: the card connection is
  // dropped now, so that the card is connected and announced again as soon
  // as it is back, and the next command does not try the dead handle.
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    FShared.activeAnnounced = false;
  }
  FCard.RequestDrop({}, true);
}

// Each round makes sure of a context, lists the readers again if asked to, waits for a change,
// lets Watch announce it and then lets ConnectChosen connect. Losing the service sends it back to
// the first step.
void Session::MonitorLoop() {
  Context context;
  std::vector<ReaderWatch> watches;
  bool hadService = true;
  // UNAWARE makes the next wait return at once with the present state instead of waiting for a
  // change.
  DWORD pnpState = SCARD_STATE_UNAWARE;
  bool relist = true;
  while (!FStop) {
    if (!context.Valid()) {
      if (context.Establish() != SCARD_S_SUCCESS) {
        // Reported once per loss; later failed attempts just nap and try again.
        if (hadService) {
          // pcscd went away: every reader with it.
          LoseService();
          hadService = false;
          // Posted before the list is cleared, while the indexes still mean the readers the client
          // knows.
          for (std::size_t i = 0; i < watches.size(); ++i)
            Post(dnDeviceError, static_cast<int>(i));
          if (!watches.empty()) {
            watches.clear();
            Post(dnDeviceListChange, -1);
          }
        }
        Nap(ServiceRetryMs);
        continue;
      }
      // From here WakeMonitor can cancel a wait on this context.
      FMonitorContext = context.Get();
      hadService = true;
      relist = true;
      pnpState = SCARD_STATE_UNAWARE;
    }
    if (relist) {
      relist = false;
      std::vector<std::string> names;
      const LONG rv = ListReaders(SystemReaderCalls(), context.Get(), names);
      if (IsServiceLost(rv)) {
        // Zeroed before the release, so that WakeMonitor finds no context that is already gone.
        FMonitorContext = 0;
        context.Release();
        LoseService();
        continue;
      }
      if (rv != SCARD_S_SUCCESS) {
        relist = true; // the readers as they were, until a listing works
        Nap(ServiceRetryMs);
        continue;
      }
      bool changed = names.size() != watches.size();
      // Compared place by place, since a new order also changes the indexes carried by the
      // messages.
      for (std::size_t i = 0; !changed && i < names.size(); ++i)
        changed = names[i] != watches[i].name;
      if (changed) {
        std::vector<ReaderWatch> next;
        for (const auto& name : names) {
          const auto old = std::find_if(watches.begin(), watches.end(),
                                        [&name](const ReaderWatch& w) { return w.name == name; });
          // A reader that stays keeps its flags, so its card is not announced again when another
          // reader comes or goes.
          next.push_back(old != watches.end() ? *old : ReaderWatch{name});
        }
        watches = std::move(next);
        Post(dnDeviceListChange, -1);
      }
    }
    // Read and cleared in one step, so a request that comes in later stays set for the next round.
    if (FReannounce.exchange(false)) {
      for (auto& w : watches) {
        w.state = SCARD_STATE_UNAWARE;
        w.cardAnnounced = false;
        w.unavailableAnnounced = false;
        w.exclusiveAnnounced = false;
      }
    }

    // One entry more than there are readers, for the notification name. The entries point into the
    // names in watches, which must not change until the states have been read.
    std::vector<SCARD_READERSTATE> states(watches.size() + 1);
    for (std::size_t i = 0; i < watches.size(); ++i) {
      states[i].szReader = watches[i].name.c_str();
      states[i].dwCurrentState = watches[i].state;
    }
    states.back().szReader = PnpReader;
    states.back().dwCurrentState = pnpState;
    // Set before FStop is tested, while the destructor sets FStop before it looks at this flag. So
    // either the stop is seen here or the destructor sends a cancel.
    FMonitorWaiting = true;
    const LONG rv = FStop ? SCARD_E_CANCELLED
                          : SCardGetStatusChange(context.Get(), MonitorTimeoutMs, states.data(),
                                                 static_cast<DWORD>(states.size()));
    FMonitorWaiting = false;
    if (FStop)
      break;
    // An unknown reader means that one vanished after the listing; the context is still good and a
    // new listing is enough.
    if (IsServiceLost(rv) || rv == SCARD_E_UNKNOWN_READER) {
      if (rv != SCARD_E_UNKNOWN_READER) {
        FMonitorContext = 0;
        context.Release();
        LoseService();
      }
      relist = true;
      continue;
    }
    // pcscd reports a change of sharing (a card taken exclusively) only in
    // the states of a call that timed out, so those are looked at too.
    if (rv == SCARD_S_SUCCESS || (rv == SCARD_E_TIMEOUT && states.front().dwEventState != 0)) {
      const DWORD pnp = states.back().dwEventState;
      // The first answer after UNAWARE is always marked as changed and only reports the present
      // state, so it does not call for another listing.
      if ((pnp & SCARD_STATE_CHANGED) && pnpState != SCARD_STATE_UNAWARE)
        relist = true;
      pnpState = pnp & ~SCARD_STATE_CHANGED;
      for (std::size_t i = 0; i < watches.size(); ++i) {
        Watch(watches[i], static_cast<int>(i), states[i]);
        // The CHANGED mark belongs to this answer and is not handed back. The event count stays
        // in, so the next wait can notice a card swapped in between.
        watches[i].state = states[i].dwEventState & ~SCARD_STATE_CHANGED;
      }
    } else if (rv != SCARD_E_TIMEOUT && rv != SCARD_E_CANCELLED) {
      // An unexpected error may return at once each time; the pause keeps the loop from spinning.
      Nap(ServiceRetryMs);
    }
    // Also runs after a plain timeout, so a card that could not be connected is tried again
    // without any new event.
    ConnectChosen(watches);
  }
  FMonitorContext = 0;
}

} // namespace pcsc
