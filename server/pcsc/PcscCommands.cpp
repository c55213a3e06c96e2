// The commands of a PC/SC session.
#include "server/pcsc/PcscSession.h"

#include "server/kit/Numbers.h"
#include "server/kit/Vocabulary.h"

#include <algorithm>

namespace pcsc {

namespace {

constexpr int32_t MinResponseApdu = 2; // SW1 SW2
// "System,Info,Version," and the first line of "System,Info,".
constexpr const char* LibraryVersion = "PC/SC card-server library " DULMO_PCSC_VERSION;
// The highest port number SearchComPort accepts, and the bound its error text names.
constexpr int64_t MaxPort = 255;

using serverkit::Reply;

// Each line ends in CR LF, the last one too; an empty list gives an empty text, which is how
// TaskList says that nothing is connected.
Reply Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines)
    text += line + "\r\n";
  return Reply::Text(std::move(text));
}

Reply Data(const Bytes& bytes) {
  return Reply::Data(std::string(bytes.begin(), bytes.end()));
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

// The state is a set of bits, so the order of the tests decides the text. What concerns the reader
// itself comes first, and the details of the card are added only once PRESENT is known to be set.
// PRESENT, MUTE and INUSE together give "card present, mute, in use"; EXCLUSIVE hides INUSE where
// both are set.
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

// A protocol of 0, which a connection's status holds until one is set, falls to the default and
// reads "none".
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

// The value of the word that argument index names, or absent without one.
template <class T>
T Choice(const std::vector<std::string_view>& args, std::size_t index, T absent,
         std::initializer_list<std::pair<std::string_view, T>> words, const std::string& what) {
  // Only an argument that was not given at all takes the default. One that is there but empty is
  // compared like any other word, matches none and throws.
  if (index >= args.size())
    return absent;
  std::string known;
  std::size_t count = 0;
  for (const auto& [word, value] : words) {
    // The comparison is exact, upper and lower case included.
    if (args[index] == word)
      return value;
    // Builds the list for the error text along the way; it is complete only when no word matched.
    // Two words give "warm or cold", three give "shared, exclusive or direct".
    known += std::string(++count == 1            ? ""
                         : count == words.size() ? " or "
                                                 : ", ") +
             std::string(word);
  }
  throw CommandError(ErrBadArgument,
                     what + " " + Quoted(std::string(args[index])) + " unknown; use " + known);
}

} // namespace

// Chooses the method by the id that the routing found for the command's path. The two APDU
// commands share one method and differ only in the flag passed to it. A command of this library
// that is added to CommandTable needs a case here as well, or it ends in the ErrInternal below.
Reply Session::Execute(const serverkit::Call& call) {
  const auto& args = call.route.args;
  switch (call.route.Id()) {
  case serverkit::CmdSystemInfo:
    return SystemInfo();
  case CmdVersion:
    return Text({LibraryVersion});
  case serverkit::CmdTaskList:
    return TaskList();
  case serverkit::CmdDeviceList:
    return DeviceList();
  case serverkit::CmdDeviceSelect:
    return DeviceSelect(args[0]);
  case serverkit::CmdDeviceInfo:
    return DeviceInfo();
  case serverkit::CmdDeviceIndex:
    return DeviceInfoIndex();
  case serverkit::CmdDeviceMode:
    return Reply::Text(FState.AutoSelect() ? "auto" : "manual");
  case serverkit::CmdDeviceAttributes:
    return DeviceAttributes();
  case serverkit::CmdDeviceFeatures:
    return DeviceFeatures();
  case serverkit::CmdSearchComPort:
    return SearchComPort(args[0]);
  case serverkit::CmdCardInfo:
    return CardInfo();
  case serverkit::CmdCardApdu:
  case serverkit::CmdCardApduAuto:
    return CardApdu(call.route.Id() == serverkit::CmdCardApduAuto, call);
  case serverkit::CmdCardTrace:
    return CardTrace();
  case CmdCardReset:
    return CardReset(args);
  case CmdCardConnect:
    return CardConnect(args);
  case CmdCardDisconnect:
    return CardDisconnect(args);
  case CmdCardLock:
    return CardLock();
  case serverkit::CmdCardUnlock:
    return CardUnlock();
  default:
    break;
  }
  throw CommandError(ErrInternal, call.route.path + ": not handled");
}

// System --------------------------------------------------------------------

Reply Session::SystemInfo() {
  bool up = true;
  const auto readers = QueryReaders(&up);
  std::vector<std::string> lines{
      LibraryVersion, std::string("PC/SC service: ") + (up ? "running" : "not reachable"),
      "Readers: " + std::to_string(readers.size())};
  if (const std::string heldBack = Notifications().HeldBackLine(); !heldBack.empty())
    lines.push_back(heldBack);
  return Text(lines);
}

// Reads the snapshot, which needs no operations lock, so the reply comes even while an exchange
// waits for the card. A session has one connection, hence at most one line and the fixed "0: ", as
// in "0: Reader A, shared, T=1, locked".
Reply Session::TaskList() {
  const auto card = FCard.Snapshot();
  if (card.reader.empty())
    return Text({});
  std::string line = "0: " + ReaderText(card.reader) + ", " + ShareText(card.share) + ", " +
                     ProtocolText(card.protocol);
  if (card.locked)
    line += ", locked";
  return Text({line});
}

// Devices -------------------------------------------------------------------

Reply Session::DeviceList() {
  bool up = true;
  std::vector<std::string> names;
  // The names carry no number: a reader's place in this list, counted from 0, is what DeviceSelect
  // takes.
  for (const auto& reader : QueryReaders(&up))
    names.push_back(ReaderText(reader.name));
  return Text(names);
}

Reply Session::DeviceSelect(std::string_view arg) {
  int64_t index = 0;
  // -1 passes here and stands for automatic selection. Other negative numbers are well formed too,
  // so they fail below as an unknown reader (ErrDevice), not as a bad argument.
  if (!serverkit::ParseInt(arg, INT32_MIN, INT32_MAX, index))
    throw CommandError(ErrBadArgument, serverkit::PathText(DulmoCmd::DeviceSelect) +
                                           ": bad device number " + serverkit::ShowArgument(arg));
  bool up = true;
  // The number is looked up in a list read now, not in the one the client saw last, so it may mean
  // another reader if readers came or went in between.
  const auto readers = index == -1 ? QueryReaders(&up) : QueryReaders();
  Selection selection;
  if (index != -1) {
    if (index < 0 || index >= static_cast<int64_t>(readers.size()))
      throw CommandError(ErrDevice, "No reader " + std::to_string(index) + "; " +
                                        std::string(DulmoCmd::DeviceList) + " shows " +
                                        std::to_string(readers.size()) + " reader(s)");
    // The name is kept, not the number, so the choice stays with the reader when its place in the
    // list changes.
    selection.autoSelect = false;
    selection.selectedReader = readers[static_cast<std::size_t>(index)].name;
  }
  FState.Select(selection);
  // A connection elsewhere than the new choice ends (automatic: the first
  // reader holding a card); the monitor connects to the chosen card and
  // announces it.
  const std::string connected = FCard.Snapshot().reader;
  // Neither call waits for a running exchange, and this method must not hold the connection's
  // lock, which RequestDrop forbids. Example: with A connected and busy, selecting B leaves a drop
  // pending; selecting A again before the exchange ends withdraws it, and the connection survives.
  if (!connected.empty() && connected != ChooseReader(readers, selection).reader)
    FCard.RequestDrop(connected, false);
  else if (!connected.empty())
    FCard.CancelDrop(); // of an earlier selection that has not taken effect yet
  FMonitor.Wake();
  return {};
}

Reply Session::DeviceInfo() {
  bool up = true;
  const auto readers = QueryReaders(&up);
  if (!up)
    return Text({"PC/SC service not reachable"});
  const auto choice = Choose(readers);
  const std::string mode = std::string("Mode: ") + (FState.AutoSelect() ? "auto" : "manual");
  if (choice.reader.empty())
    return Text({"Reader: none (" + choice.whyNone + ")", mode});
  // The index is valid only for the list the choice was made from, and only once a reader is known
  // to be chosen; hence the return above and the use of the same readers.
  const ReaderStatus& reader = readers[static_cast<std::size_t>(choice.index)];
  const auto card = FCard.Snapshot();
  // The connection may still be to another reader than the chosen one, for instance while a drop
  // is pending. Its protocol is then not shown as that of the chosen reader.
  return Text({"Reader: " + ReaderText(choice.reader), "Index: " + std::to_string(choice.index),
               mode, "State: " + StateText(reader.state),
               "Protocol: " + (card.reader == choice.reader ? ProtocolText(card.protocol)
                                                            : std::string("not connected"))});
}

// Gives the bare number, without the CR LF that the local Text would add.
Reply Session::DeviceInfoIndex() {
  bool up = true;
  return Reply::Text(std::to_string(Choose(QueryReaders(&up)).index));
}

// Ends in an error for every argument: ErrBadArgument for what is not a number from 1 to 255,
// ErrDevice with a hint on the setup for the rest.
Reply Session::SearchComPort(std::string_view arg) {
  int64_t port = 0;
  if (!serverkit::ParseInt(arg, 1, MaxPort, port))
    throw CommandError(ErrBadArgument, serverkit::PathText(DulmoCmd::SearchComPort) +
                                           ": bad port " + serverkit::ShowArgument(arg) +
                                           " (1 to " + std::to_string(MaxPort) + ")");
  throw CommandError(ErrDevice, "COM" + std::to_string(port) +
                                    " not searched: serial readers are set up in pcscd "
                                    "(an entry in /etc/reader.conf.d naming driver and port); "
                                    "after a restart of pcscd they appear in " +
                                    std::string(DulmoCmd::DeviceList));
}

// Cards ---------------------------------------------------------------------

Reply Session::CardApdu(bool automatic, const serverkit::Call& call) {
  // Refused before the card runs the command: its answer could not be given back.
  if (call.capacity < MinResponseApdu)
    throw CommandError(ErrReplyTooLong, "The reply buffer of " + std::to_string(call.capacity) +
                                            " bytes cannot hold a response APDU (at least SW1 "
                                            "SW2); the APDU was not sent");
  const Bytes request(call.request.begin(), call.request.end());
  // Checked before the lock is taken, so a malformed request fails at once even while another
  // operation runs, and the trace of the last exchange stays.
  if (request.size() < 4)
    throw CommandError(ErrBadArgument, "A command APDU has at least 4 bytes (CLA INS P1 P2); the "
                                       "request holds " +
                                           std::to_string(request.size()));
  // Held until the reply is built, so that no other operation of the session gets between the
  // transmissions that one automatic exchange may need. Taking it also applies a pending drop, so
  // the connection can be gone by the time OnCard runs.
  const auto hold = FCard.Hold();
  // Each exchange is kept for Card,Trace, also those of a command that
  // fails on the way.
  serverkit::Trace trace;
  // The trace grows in a local variable and is moved to FTrace only at the end, under a lock of
  // its own. CardTrace therefore never waits for the card; during an exchange it shows the command
  // before.
  const auto keep = [this, &trace] {
    const std::lock_guard<std::mutex> lock(FTraceLock);
    FTrace = std::move(trace);
  };
  const serverkit::Transmit transmit = [this](const Bytes& apdu) { return FCard.Transmit(apdu); };
  try {
    // OnCard may run this function a second time, so it must be repeatable: it leaves request
    // unchanged and begins by clearing the trace.
    Bytes response = OnCard([&] {
      trace.clear(); // a second try, on a new connection, starts anew
      if (!automatic)
        return serverkit::ExchangeOnce(request, transmit, &trace);
      // A CommandError passes through with its code unchanged, which is why its handler stands
      // first. Other exceptions of the automatic exchange become ErrPcsc with their own text.
      try {
        return serverkit::ExchangeT0Auto(request, transmit, &trace);
      } catch (const CommandError&) {
        throw;
      } catch (const std::exception& e) {
        throw CommandError(ErrPcsc, e.what());
      }
    });
    keep();
    return Data(response);
  } catch (...) {
    // Catches everything only to store the trace up to the failure; the error itself goes on to
    // the caller.
    keep();
    throw;
  }
}

Reply Session::CardTrace() {
  const std::lock_guard<std::mutex> lock(FTraceLock);
  return Reply::Text(serverkit::TraceText(FTrace));
}

// The card's ATR is the one its reader's state holds: the library asks
// nothing about readers but through the watcher, SCardStatus included.
Reply Session::CardInfo() {
  {
    // The inner block limits the lock to the part that uses the connection. The fallback below
    // works from the readers' states alone and runs without it.
    const auto hold = FCard.Hold();
    if (FCard.Connected()) {
      const auto card = FCard.Snapshot();
      const auto readers = QueryReaders();
      // The reader must be listed and hold a card, since the ATR shown comes from its state and
      // not from the connection.
      const auto it = std::find_if(readers.begin(), readers.end(), [&](const ReaderStatus& r) {
        return r.name == card.reader && (r.state & SCARD_STATE_PRESENT);
      });
      if (it != readers.end()) {
        explain::TClock clock;
        // ReadClock gives 0 where the reader does not tell its clock; the decoding then uses the
        // default one.
        if (const uint32_t kHz = FCard.ReadClock(); kHz > 0)
          clock = {kHz, false};
        return Text(
            AtrLines(it->atr, ProtocolText(card.protocol), clock, KnownCards().Match(it->atr)));
      }
      if (FCard.Connected())
        FCard.Drop(SCARD_LEAVE_CARD); // the card went: say what the reader reports
    }
  }
  // Reads the states again and goes by the selection, which need not be the reader whose
  // connection was just dropped.
  const auto readers = QueryReaders();
  const auto choice = Choose(readers);
  if (choice.reader.empty())
    throw CommandError(ErrCard, choice.whyNone);
  const ReaderStatus& reader = readers[static_cast<std::size_t>(choice.index)];
  // A chosen reader need not hold a card, and without one its state has no ATR to show.
  if (!(reader.state & SCARD_STATE_PRESENT))
    throw CommandError(ErrCard, "No card in " + Quoted(choice.reader));
  return Text(AtrLines(reader.atr,
                       (reader.state & SCARD_STATE_MUTE) ? "none (mute card)" : "not connected", {},
                       KnownCards().Match(reader.atr)));
}

Reply Session::CardReset(const Args& args) {
  const DWORD disposition =
      Choice<DWORD>(args, 0, SCARD_RESET_CARD,
                    {{"warm", SCARD_RESET_CARD}, {"cold", SCARD_UNPOWER_CARD}}, "Reset");
  const auto hold = FCard.Hold();
  // The empty Bytes only satisfy OnCard, which hands back a response. The reader's name is read
  // after this call, because OnCard may have made a new connection on the way.
  OnCard([this, disposition] {
    FCard.Reset(disposition);
    return Bytes();
  });
  // The reset changed the connection: the pass read now holds the new ATR.
  const std::string reader = FCard.Snapshot().reader;
  // The reply is the raw ATR, not hex text. A card taken out after the reset is no longer found
  // here, so the command fails although the reset itself succeeded.
  for (const ReaderStatus& r : QueryReaders())
    if (r.name == reader && (r.state & SCARD_STATE_PRESENT))
      return Data(r.atr);
  throw CommandError(ErrCard, "Reading the ATR after the reset: no card in " + Quoted(reader));
}

Reply Session::CardConnect(const Args& args) {
  const DWORD share = Choice<DWORD>(args, 0, SCARD_SHARE_SHARED,
                                    {{"shared", SCARD_SHARE_SHARED},
                                     {"exclusive", SCARD_SHARE_EXCLUSIVE},
                                     {"direct", SCARD_SHARE_DIRECT}},
                                    "Share mode");
  DWORD protocols = Choice<DWORD>(args, 1, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                  {{"T0", SCARD_PROTOCOL_T0},
                                   {"T1", SCARD_PROTOCOL_T1},
                                   {"any", SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1}},
                                  "Protocol");
  // Direct mode can open a reader without a card, where there is no protocol to agree on, so 0 is
  // passed unless the client named one. "direct" alone gives 0, "direct,any" keeps T0 and T1, and
  // "shared" alone has both as well.
  if (share == SCARD_SHARE_DIRECT && args.size() < 2)
    protocols = 0;
  const auto hold = FCard.Hold();
  // Comes after the arguments are checked, so a wrong word leaves the old connection as it was.
  // From here on it is gone, even if no reader is found or the new connection fails.
  FCard.Drop(SCARD_LEAVE_CARD);
  const auto choice = ChooseToConnect();
  if (choice.reader.empty())
    throw CommandError(ErrCard, "No reader to connect to: " + choice.whyNone);
  FCard.Connect(choice.reader, share, protocols);
  // Reached only when Connect succeeded, as its failures throw.
  FState.Connected();
  return {};
}

Reply Session::CardDisconnect(const Args& args) {
  const DWORD disposition = Choice<DWORD>(args, 0, SCARD_LEAVE_CARD,
                                          {{"leave", SCARD_LEAVE_CARD},
                                           {"reset", SCARD_RESET_CARD},
                                           {"unpower", SCARD_UNPOWER_CARD},
                                           {"eject", SCARD_EJECT_CARD}},
                                          "Disposition");
  const auto hold = FCard.Hold();
  FCard.Drop(disposition);
  // Set also when there was no connection to end, but not when Drop throws.
  FState.SetUserDisconnected(true);
  return {};
}

// The lock of the operations is held only while the transaction begins; the transaction itself
// outlasts this call, until CardUnlock or the end of the connection.
Reply Session::CardLock() {
  const auto hold = FCard.Hold();
  OnCard([this] {
    FCard.BeginTransaction();
    return Bytes();
  });
  return {};
}

Reply Session::CardUnlock() {
  // The component's answer to an announcement leaves the client's
  // transaction alone: a lock holds until the client unlocks it. Without
  // a window no answer is owed.
  if (Notifications().Count() == 0)
    FState.ForgiveUnlocks();
  // Has to come before the look at the transaction. With one unlock owed and a lock held by the
  // client, the first Card,Unlock is used up here and reports success, and the next one ends the
  // transaction.
  if (FState.TakeOwedUnlock())
    return {};
  if (!FCard.Snapshot().locked)
    return {}; // nothing to end: no need to wait for the card
  const auto hold = FCard.Hold();
  FCard.EndTransaction();
  return {};
}

} // namespace pcsc
