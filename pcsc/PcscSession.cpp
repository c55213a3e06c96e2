#include "pcsc/PcscSession.h"

#include "component/DulmoComand.h"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace pcsc {

namespace {

constexpr const char* PnpReader = "\\\\?PnP?\\Notification";
constexpr DWORD MonitorTimeoutMs = 500;
constexpr int ServiceRetryMs = 250;
constexpr std::size_t MaxResponse = 65536 + 2;

using PostMessageFn = int (*)(void*, unsigned int, uintptr_t, intptr_t);

PostMessageFn HostPostMessage() {
  static const auto fn = reinterpret_cast<PostMessageFn>(dlsym(RTLD_DEFAULT, "PostMessageA"));
  return fn;
}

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
Reply Text(const std::string& line) {
  return {Bytes(line.begin(), line.end()), true};
}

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

std::string Quoted(const std::string& reader) {
  return "\"" + reader + "\"";
}

} // namespace

std::string PcscErrorText(LONG rv) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rv) & 0xFFFFFFFFUL);
  return std::string(pcsc_stringify_error(rv)) + " (" + code + ")";
}

// Life ----------------------------------------------------------------------

Session::Session() : FResponse(MaxResponse) {
  const LONG rv = FContext.Establish();
  if (rv != SCARD_S_SUCCESS)
    throw CommandError(ErrService,
                       "Establishing the PC/SC context (is pcscd running?): " + PcscErrorText(rv));
  FMonitor = std::thread([this] { MonitorLoop(); });
}

Session::~Session() {
  FStop = true;
  WakeMonitor();
  if (FMonitor.joinable())
    FMonitor.join();
  std::lock_guard<std::mutex> lock(FLock);
  if (FInTransaction && FCard.Valid())
    SCardEndTransaction(FCard.Get(), SCARD_LEAVE_CARD);
  FCard.Disconnect(SCARD_LEAVE_CARD);
  FContext.Release();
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
  const auto& args = command.args;
  switch (command.entry->id) {
  case Cmd::SystemComands: {
    std::string path;
    for (const auto& arg : args)
      path += (path.empty() ? "" : ",") + arg;
    const auto children = CommandChildren(path);
    if (!children)
      throw CommandError(ErrUsage, "No command group \"" + path + "\"");
    return Text(*children);
  }
  case Cmd::SystemInfo: {
    std::lock_guard<std::mutex> lock(FLock);
    const auto readers = ListReadersOrNone();
    return Text({"PC/SC card-server library " DULMO_PCSC_VERSION,
                 std::string("PC/SC service: ") + (FContextLost ? "not reachable" : "running"),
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
  case Cmd::CardApduAuto: {
    if (request.size() < 4)
      throw CommandError(ErrUsage, "A command APDU has at least 4 bytes (CLA INS P1 P2); the "
                                   "request holds " +
                                       std::to_string(request.size()));
    std::lock_guard<std::mutex> lock(FLock);
    EnsureCard();
    if (command.entry->id == Cmd::CardApdu)
      return {Transmit(request), false};
    try {
      return {ExchangeT0Auto(request, [this](const Bytes& apdu) { return Transmit(apdu); }), false};
    } catch (const CommandError&) {
      throw;
    } catch (const std::exception& e) {
      throw CommandError(ErrPcsc, e.what());
    }
  }
  case Cmd::CardReset:
    return CardReset(args);
  case Cmd::CardConnect:
    return CardConnect(args);
  case Cmd::CardDisconnect:
    return CardDisconnect(args);
  case Cmd::CardLock: {
    std::lock_guard<std::mutex> lock(FLock);
    EnsureCard();
    if (!FInTransaction) {
      const LONG rv = Checked(SCardBeginTransaction(FCard.Get()));
      if (rv != SCARD_S_SUCCESS)
        Fail(ErrPcsc, "Beginning a transaction", rv);
      FInTransaction = true;
    }
    return {};
  }
  case Cmd::CardUnlock: {
    std::lock_guard<std::mutex> lock(FLock);
    if (FInTransaction && FCard.Valid()) {
      FInTransaction = false;
      const LONG rv = Checked(SCardEndTransaction(FCard.Get(), SCARD_LEAVE_CARD));
      // A card that went away ended the transaction by itself.
      if (rv != SCARD_S_SUCCESS && rv != SCARD_W_REMOVED_CARD && rv != SCARD_W_RESET_CARD &&
          !IsServiceLost(rv))
        Fail(ErrPcsc, "Ending the transaction", rv);
    }
    FInTransaction = false;
    return {};
  }
  }
  throw CommandError(ErrUsage, "Command not handled");
}

void Session::EnsureContext() {
  if (FContext.Valid() && !FContextLost)
    return;
  FCard.Forget();
  FInTransaction = false;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    FShared.cardReader.clear();
  }
  const LONG rv = FContext.Establish();
  if (rv != SCARD_S_SUCCESS) {
    FContextLost = true;
    throw CommandError(ErrService, "The PC/SC service is not reachable (is pcscd running?): " +
                                       PcscErrorText(rv));
  }
  FContextLost = false;
}

LONG Session::Checked(LONG rv) {
  if (IsServiceLost(rv)) {
    FContextLost = true;
    FCard.Forget();
    FInTransaction = false;
    std::lock_guard<std::mutex> lock(FStateLock);
    FShared.cardReader.clear();
  }
  return rv;
}

void Session::Fail(int32_t code, const std::string& doing, LONG rv) {
  if (IsServiceLost(rv))
    code = ErrService;
  throw CommandError(code, doing + ": " + PcscErrorText(rv));
}

std::vector<std::string> Session::ListReaders() {
  for (int attempt = 0;; ++attempt) {
    EnsureContext();
    DWORD size = 0;
    LONG rv = Checked(SCardListReaders(FContext.Get(), nullptr, nullptr, &size));
    std::string buffer;
    if (rv == SCARD_S_SUCCESS) {
      buffer.resize(size);
      rv = Checked(SCardListReaders(FContext.Get(), nullptr, buffer.data(), &size));
    }
    if (rv == SCARD_E_NO_READERS_AVAILABLE)
      return {};
    if (IsServiceLost(rv) && attempt == 0)
      continue; // pcscd was restarted: one more try with a new context
    if (rv != SCARD_S_SUCCESS)
      Fail(ErrPcsc, "Listing the readers", rv);
    std::vector<std::string> readers;
    std::size_t start = 0;
    while (start < buffer.size() && buffer[start] != '\0') {
      const std::size_t end = buffer.find('\0', start);
      readers.push_back(buffer.substr(start, end - start));
      start = end + 1;
    }
    return readers;
  }
}

std::vector<std::string> Session::ListReadersOrNone() {
  try {
    return ListReaders();
  } catch (const CommandError& e) {
    if (e.Code() == ErrService)
      return {}; // without pcscd there are no readers
    throw;
  }
}

DWORD Session::ReaderState(const std::string& reader, Bytes* atr) {
  SCARD_READERSTATE state{};
  state.szReader = reader.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  const LONG rv = Checked(SCardGetStatusChange(FContext.Get(), 0, &state, 1));
  if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT)
    Fail(ErrPcsc, "Reading the state of " + Quoted(reader), rv);
  if (atr != nullptr)
    atr->assign(state.rgbAtr, state.rgbAtr + std::min<DWORD>(state.cbAtr, sizeof state.rgbAtr));
  return state.dwEventState;
}

std::string Session::ChosenReader(const std::vector<std::string>& readers) {
  Shared shared;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    shared = FShared;
  }
  if (!shared.autoSelect)
    return std::find(readers.begin(), readers.end(), shared.selectedReader) != readers.end()
               ? shared.selectedReader
               : std::string();
  if (!shared.cardReader.empty() &&
      std::find(readers.begin(), readers.end(), shared.cardReader) != readers.end())
    return shared.cardReader;
  for (const auto& reader : readers) {
    const DWORD state = ReaderState(reader, nullptr);
    if ((state & SCARD_STATE_PRESENT) && !(state & SCARD_STATE_MUTE))
      return reader;
  }
  return {};
}

void Session::ConnectCard(const std::string& reader, DWORD share, DWORD protocols) {
  DropCard(SCARD_LEAVE_CARD);
  const LONG rv = Checked(FCard.Connect(FContext.Get(), reader, share, protocols));
  if (rv == SCARD_E_SHARING_VIOLATION)
    throw CommandError(ErrPcsc, "Connecting to the card in " + Quoted(reader) +
                                    ": another application holds it exclusively (" +
                                    PcscErrorText(rv) + ")");
  if (rv == SCARD_E_NO_SMARTCARD || rv == SCARD_W_REMOVED_CARD)
    throw CommandError(ErrNoCard, "No card in " + Quoted(reader));
  if (rv != SCARD_S_SUCCESS)
    Fail(ErrPcsc, "Connecting to the card in " + Quoted(reader), rv);
  FCardProtocols = protocols;
  std::lock_guard<std::mutex> lock(FStateLock);
  FShared.cardReader = reader;
  FShared.cardShare = share;
  FShared.activeAnnounced = false;
  FShared.userDisconnected = false;
}

void Session::DropCard(DWORD disposition) {
  if (FInTransaction && FCard.Valid())
    SCardEndTransaction(FCard.Get(), SCARD_LEAVE_CARD);
  FInTransaction = false;
  FCard.Disconnect(disposition);
  std::lock_guard<std::mutex> lock(FStateLock);
  FShared.cardReader.clear();
}

void Session::EnsureCard() {
  EnsureContext();
  if (FCard.Valid())
    return;
  const auto readers = ListReaders();
  const std::string reader = ChosenReader(readers);
  if (reader.empty()) {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FShared.autoSelect)
      throw CommandError(ErrNoCard, "No card in any reader (" + std::to_string(readers.size()) +
                                        " reader(s) known)");
    throw CommandError(ErrNoCard, "The selected reader " + Quoted(FShared.selectedReader) +
                                      " is not connected");
  }
  ConnectCard(reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
}

std::string Session::ProtocolText(DWORD protocol) const {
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

Bytes Session::Transmit(const Bytes& command) {
  std::string reader;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    reader = FShared.cardReader;
  }
  for (int attempt = 0;; ++attempt) {
    const SCARD_IO_REQUEST* pci = FCard.Protocol() == SCARD_PROTOCOL_T0   ? SCARD_PCI_T0
                                  : FCard.Protocol() == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1
                                                                          : SCARD_PCI_RAW;
    DWORD length = static_cast<DWORD>(FResponse.size());
    const LONG rv =
        Checked(SCardTransmit(FCard.Get(), pci, command.data(), static_cast<DWORD>(command.size()),
                              nullptr, FResponse.data(), &length));
    if (rv == SCARD_S_SUCCESS && length == 0)
      throw CommandError(ErrNoCard, "The card in " + Quoted(reader) +
                                        " gave no answer to the APDU (not even a status word)");
    if (rv == SCARD_S_SUCCESS)
      return Bytes(FResponse.begin(), FResponse.begin() + static_cast<std::ptrdiff_t>(length));
    if (rv == SCARD_W_RESET_CARD && attempt == 0) {
      // Someone else reset the card: take up the new session and send again.
      DWORD share = SCARD_SHARE_SHARED;
      {
        std::lock_guard<std::mutex> lock(FStateLock);
        share = FShared.cardShare;
      }
      DWORD active = 0;
      if (SCardReconnect(FCard.Get(), share, FCardProtocols, SCARD_LEAVE_CARD, &active) ==
          SCARD_S_SUCCESS) {
        FCard.SetProtocol(active);
        FInTransaction = false;
        continue;
      }
    }
    if (rv == SCARD_W_REMOVED_CARD || rv == SCARD_E_NO_SMARTCARD || rv == SCARD_W_UNPOWERED_CARD ||
        rv == SCARD_W_UNRESPONSIVE_CARD || rv == SCARD_E_READER_UNAVAILABLE ||
        rv == SCARD_E_NOT_TRANSACTED) {
      DropCard(SCARD_LEAVE_CARD);
      throw CommandError(ErrNoCard, "Sending the APDU to " + Quoted(reader) +
                                        ": the card or the reader went away during the "
                                        "exchange: " +
                                        PcscErrorText(rv));
    }
    Fail(ErrPcsc, "Sending the APDU to " + Quoted(reader), rv);
  }
}

Reply Session::DeviceList() {
  std::lock_guard<std::mutex> lock(FLock);
  return Text(ListReadersOrNone());
}

Reply Session::DeviceSelect(const std::string& arg) {
  long long index = 0;
  if (!ParseInt(arg, index))
    throw CommandError(ErrUsage, "Reader index \"" + arg + "\" is not a number");
  std::lock_guard<std::mutex> lock(FLock);
  std::string chosen;
  if (index != -1) {
    const auto readers = ListReaders();
    if (index < 0 || index >= static_cast<long long>(readers.size()))
      throw CommandError(ErrUsage, "No reader " + arg + "; Device,List, shows " +
                                       std::to_string(readers.size()) + " reader(s)");
    chosen = readers[static_cast<std::size_t>(index)];
  }
  std::string cardReader;
  {
    std::lock_guard<std::mutex> state(FStateLock);
    FShared.autoSelect = index == -1;
    FShared.selectedReader = chosen;
    FShared.userDisconnected = false;
    cardReader = FShared.cardReader;
  }
  if (FCard.Valid() && !chosen.empty() && cardReader != chosen)
    DropCard(SCARD_LEAVE_CARD);
  WakeMonitor(); // it connects to a card in the new reader and says so
  return {};
}

Reply Session::DeviceInfo() {
  std::lock_guard<std::mutex> lock(FLock);
  const auto readers = ListReadersOrNone();
  std::vector<std::string> lines;
  if (FContextLost) {
    lines.push_back("PC/SC service not reachable");
    return Text(lines);
  }
  const std::string reader = ChosenReader(readers);
  bool autoSelect = true;
  std::string cardReader;
  {
    std::lock_guard<std::mutex> state(FStateLock);
    autoSelect = FShared.autoSelect;
    cardReader = FShared.cardReader;
  }
  if (reader.empty()) {
    lines.push_back(autoSelect ? "Reader: none (automatic selection: no card in any reader)"
                               : "Reader: none (the selected reader is not connected)");
    lines.push_back(std::string("Mode: ") + (autoSelect ? "auto" : "manual"));
    return Text(lines);
  }
  const auto index = std::find(readers.begin(), readers.end(), reader) - readers.begin();
  lines.push_back("Reader: " + reader);
  lines.push_back("Index: " + std::to_string(index));
  lines.push_back(std::string("Mode: ") + (autoSelect ? "auto" : "manual"));
  lines.push_back("State: " + StateText(ReaderState(reader, nullptr)));
  lines.push_back("Protocol: " + (FCard.Valid() && cardReader == reader
                                      ? ProtocolText(FCard.Protocol())
                                      : std::string("not connected")));
  return Text(lines);
}

Reply Session::DeviceInfoIndex() {
  std::lock_guard<std::mutex> lock(FLock);
  const auto readers = ListReadersOrNone();
  const std::string reader = FContextLost ? std::string() : ChosenReader(readers);
  const auto it = std::find(readers.begin(), readers.end(), reader);
  return Text(std::to_string(reader.empty() || it == readers.end() ? -1 : it - readers.begin()));
}

// The ATR and protocol of a connected card, as SCardStatus reports them.
static LONG CardStatus(SCARDHANDLE card, Bytes& atr, DWORD& protocol) {
  char name[256];
  DWORD nameLength = sizeof name;
  DWORD state = 0;
  BYTE buffer[MAX_ATR_SIZE];
  DWORD atrLength = sizeof buffer;
  const LONG rv = SCardStatus(card, name, &nameLength, &state, &protocol, buffer, &atrLength);
  if (rv == SCARD_S_SUCCESS)
    atr.assign(buffer, buffer + atrLength);
  return rv;
}

Reply Session::CardInfo() {
  std::lock_guard<std::mutex> lock(FLock);
  EnsureContext();
  if (FCard.Valid()) {
    Bytes atr;
    DWORD protocol = 0;
    const LONG rv = Checked(CardStatus(FCard.Get(), atr, protocol));
    if (rv == SCARD_S_SUCCESS)
      return Text(AtrLines(atr, ProtocolText(protocol)));
    if (rv != SCARD_W_RESET_CARD)
      DropCard(SCARD_LEAVE_CARD); // fall back to what the reader reports
  }
  const auto readers = ListReaders();
  const std::string reader = ChosenReader(readers);
  Bytes atr;
  const DWORD state = reader.empty() ? 0 : ReaderState(reader, &atr);
  if (reader.empty() || !(state & SCARD_STATE_PRESENT))
    throw CommandError(ErrNoCard, reader.empty() ? std::string("No card in any reader")
                                                 : "No card in " + Quoted(reader));
  return Text(AtrLines(atr, (state & SCARD_STATE_MUTE) ? "none (mute card)" : "not connected"));
}

Reply Session::CardReset(const std::vector<std::string>& args) {
  DWORD disposition = SCARD_RESET_CARD;
  if (!args.empty()) {
    if (args[0] == "cold")
      disposition = SCARD_UNPOWER_CARD;
    else if (args[0] != "warm")
      throw CommandError(ErrUsage, "Reset \"" + args[0] + "\" unknown; use warm or cold");
  }
  std::lock_guard<std::mutex> lock(FLock);
  EnsureCard();
  DWORD share = SCARD_SHARE_SHARED;
  std::string reader;
  {
    std::lock_guard<std::mutex> state(FStateLock);
    share = FShared.cardShare;
    reader = FShared.cardReader;
  }
  if (FInTransaction)
    SCardEndTransaction(FCard.Get(), SCARD_LEAVE_CARD);
  FInTransaction = false;
  DWORD active = 0;
  LONG rv = Checked(SCardReconnect(FCard.Get(), share, FCardProtocols, disposition, &active));
  if (rv != SCARD_S_SUCCESS) {
    DropCard(SCARD_LEAVE_CARD);
    Fail(ErrPcsc, "Resetting the card in " + Quoted(reader), rv);
  }
  FCard.SetProtocol(active);
  Bytes atr;
  DWORD protocol = 0;
  rv = Checked(CardStatus(FCard.Get(), atr, protocol));
  if (rv != SCARD_S_SUCCESS)
    Fail(ErrPcsc, "Reading the ATR after the reset", rv);
  return {atr, false};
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
  if (share == SCARD_SHARE_DIRECT && args.size() < 2)
    protocols = 0;
  std::lock_guard<std::mutex> lock(FLock);
  EnsureContext();
  DropCard(SCARD_LEAVE_CARD);
  const auto readers = ListReaders();
  std::string reader;
  {
    std::lock_guard<std::mutex> state(FStateLock);
    reader = FShared.autoSelect ? std::string() : FShared.selectedReader;
  }
  if (reader.empty())
    reader = ChosenReader(readers);
  if (reader.empty())
    throw CommandError(ErrNoCard, "No reader to connect to: no card in any reader");
  ConnectCard(reader, share, protocols);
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
  std::lock_guard<std::mutex> lock(FLock);
  DropCard(disposition);
  std::lock_guard<std::mutex> state(FStateLock);
  FShared.userDisconnected = true;
  return {};
}

Reply Session::TaskList() {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FCard.Valid())
    return Text(std::vector<std::string>{});
  std::lock_guard<std::mutex> state(FStateLock);
  std::string line = "0: " + FShared.cardReader + ", " + ShareText(FShared.cardShare) + ", " +
                     ProtocolText(FCard.Protocol());
  if (FInTransaction)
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
    std::erase_if(FWindows, [h](const Window& w) { return w.handle == h; });
    FWindows.push_back({h, static_cast<unsigned>(message)});
  }
  // The new window hears of the cards that are already there.
  {
    std::lock_guard<std::mutex> state(FStateLock);
    FShared.activeAnnounced = false;
  }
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
  std::erase_if(FWindows, [h](const Window& w) { return w.handle == h; });
  return {};
}

// Monitor -------------------------------------------------------------------

void Session::Post(int32_t code, int deviceIndex, int byte2) {
  const PostMessageFn post = HostPostMessage();
  if (post == nullptr)
    return;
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
  if (FMonitorWaiting) {
    const SCARDCONTEXT context = FMonitorContext;
    if (context != 0)
      SCardCancel(context);
  }
  std::lock_guard<std::mutex> lock(FNapLock);
  FNapWake.notify_all();
}

void Session::Nap(int milliseconds) {
  std::unique_lock<std::mutex> lock(FNapLock);
  FNapWake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FStop.load(); });
}

void Session::Watch(ReaderWatch& watch, int index, const SCARD_READERSTATE& state) {
  const DWORD s = state.dwEventState;
  const bool unavailable = (s & (SCARD_STATE_UNAVAILABLE | SCARD_STATE_UNKNOWN)) != 0;
  const bool present = (s & SCARD_STATE_PRESENT) != 0;
  const DWORD count = s >> 16;
  if (unavailable && !watch.unavailableAnnounced) {
    Post(dnDeviceError, index);
    ForgetCardIn(watch.name);
  }
  watch.unavailableAnnounced = unavailable;

  if (watch.cardAnnounced && (!present || count != watch.eventCount)) {
    watch.cardAnnounced = false;
    watch.exclusiveAnnounced = false;
    Post(dnCardWait, index);
    ForgetCardIn(watch.name);
  }
  if (present && !watch.cardAnnounced) {
    watch.cardAnnounced = true;
    watch.eventCount = count;
    watch.mute = (s & SCARD_STATE_MUTE) != 0;
    Post(dnCardDetect, index);
    if (watch.mute)
      Post(dnCardInvalid, index);
    else if (state.cbAtr > 0)
      Post(dnCardValid, index);
    std::lock_guard<std::mutex> lock(FStateLock);
    FShared.userDisconnected = false; // a new card: connect to it again
  }
  if (present && (s & SCARD_STATE_EXCLUSIVE)) {
    bool ours = false;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      ours = FShared.cardReader == watch.name && FShared.cardShare == SCARD_SHARE_EXCLUSIVE;
    }
    if (!ours && !watch.exclusiveAnnounced)
      Post(dnCardLock, index, -1);
    watch.exclusiveAnnounced = true;
  } else {
    watch.exclusiveAnnounced = false;
  }
}

void Session::ForgetCardIn(const std::string& reader) {
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FShared.cardReader != reader)
      return;
  }
  std::lock_guard<std::mutex> lock(FLock);
  std::lock_guard<std::mutex> state(FStateLock);
  if (FShared.cardReader != reader)
    return;
  FInTransaction = false;
  FCard.Disconnect(SCARD_LEAVE_CARD);
  FShared.cardReader.clear();
}

void Session::ConnectChosen(const std::vector<ReaderWatch>& watches) {
  Shared shared;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    shared = FShared;
  }
  int chosen = -1;
  for (std::size_t i = 0; i < watches.size(); ++i) {
    const auto& w = watches[i];
    const bool usable = w.cardAnnounced && !w.mute;
    if (shared.autoSelect ? (usable && (chosen < 0 || w.name == shared.cardReader))
                          : (usable && w.name == shared.selectedReader))
      chosen = static_cast<int>(i);
  }
  if (chosen < 0)
    return;
  const std::string& reader = watches[static_cast<std::size_t>(chosen)].name;
  if (!shared.cardReader.empty()) {
    if (shared.cardReader == reader && !shared.activeAnnounced) {
      {
        std::lock_guard<std::mutex> lock(FStateLock);
        FShared.activeAnnounced = true;
      }
      Post(dnCardActive, chosen);
    }
    return;
  }
  if (shared.userDisconnected || watches[static_cast<std::size_t>(chosen)].exclusiveAnnounced)
    return;
  std::lock_guard<std::mutex> lock(FLock);
  if (FCard.Valid())
    return; // the client connected meanwhile; the next round announces it
  try {
    EnsureContext();
    ConnectCard(reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
  } catch (const CommandError&) {
    return; // the client sees why when it uses the card
  }
  {
    std::lock_guard<std::mutex> state(FStateLock);
    FShared.activeAnnounced = true;
  }
  Post(dnCardActive, chosen);
}

void Session::MonitorLoop() {
  Context context;
  std::vector<ReaderWatch> watches;
  bool hadService = true;
  DWORD pnpState = SCARD_STATE_UNAWARE;
  bool relist = true;
  while (!FStop) {
    if (!context.Valid()) {
      if (context.Establish() != SCARD_S_SUCCESS) {
        if (hadService) {
          // pcscd went away: every reader with it.
          hadService = false;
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
      FMonitorContext = context.Get();
      hadService = true;
      relist = true;
      pnpState = SCARD_STATE_UNAWARE;
    }
    if (relist) {
      relist = false;
      std::vector<std::string> names;
      DWORD size = 0;
      LONG rv = SCardListReaders(context.Get(), nullptr, nullptr, &size);
      std::string buffer;
      if (rv == SCARD_S_SUCCESS) {
        buffer.resize(size);
        rv = SCardListReaders(context.Get(), nullptr, buffer.data(), &size);
      }
      if (IsServiceLost(rv)) {
        FMonitorContext = 0;
        context.Release();
        continue;
      }
      for (std::size_t start = 0;
           rv == SCARD_S_SUCCESS && start < buffer.size() && buffer[start] != '\0';) {
        const std::size_t end = buffer.find('\0', start);
        names.push_back(buffer.substr(start, end - start));
        start = end + 1;
      }
      bool changed = names.size() != watches.size();
      for (std::size_t i = 0; !changed && i < names.size(); ++i)
        changed = names[i] != watches[i].name;
      if (changed) {
        std::vector<ReaderWatch> next;
        for (const auto& name : names) {
          const auto old = std::find_if(watches.begin(), watches.end(),
                                        [&name](const ReaderWatch& w) { return w.name == name; });
          next.push_back(old != watches.end() ? *old : ReaderWatch{name});
        }
        watches = std::move(next);
        Post(dnDeviceListChange, -1);
      }
    }
    if (FReannounce.exchange(false)) {
      for (auto& w : watches) {
        w.state = SCARD_STATE_UNAWARE;
        w.cardAnnounced = false;
        w.unavailableAnnounced = false;
        w.exclusiveAnnounced = false;
      }
    }

    std::vector<SCARD_READERSTATE> states(watches.size() + 1);
    for (std::size_t i = 0; i < watches.size(); ++i) {
      states[i].szReader = watches[i].name.c_str();
      states[i].dwCurrentState = watches[i].state;
    }
    states.back().szReader = PnpReader;
    states.back().dwCurrentState = pnpState;
    FMonitorWaiting = true;
    const LONG rv = FStop ? SCARD_E_CANCELLED
                          : SCardGetStatusChange(context.Get(), MonitorTimeoutMs, states.data(),
                                                 static_cast<DWORD>(states.size()));
    FMonitorWaiting = false;
    if (FStop)
      break;
    if (IsServiceLost(rv) || rv == SCARD_E_UNKNOWN_READER) {
      if (rv != SCARD_E_UNKNOWN_READER) {
        FMonitorContext = 0;
        context.Release();
      }
      relist = true;
      continue;
    }
    // pcscd reports a change of sharing (a card taken exclusively) only in
    // the states of a call that timed out, so those are looked at too.
    if (rv == SCARD_S_SUCCESS || (rv == SCARD_E_TIMEOUT && states.front().dwEventState != 0)) {
      const DWORD pnp = states.back().dwEventState;
      if ((pnp & SCARD_STATE_CHANGED) && pnpState != SCARD_STATE_UNAWARE)
        relist = true;
      pnpState = pnp & ~SCARD_STATE_CHANGED;
      for (std::size_t i = 0; i < watches.size(); ++i) {
        Watch(watches[i], static_cast<int>(i), states[i]);
        watches[i].state = states[i].dwEventState & ~SCARD_STATE_CHANGED;
      }
    } else if (rv != SCARD_E_TIMEOUT && rv != SCARD_E_CANCELLED) {
      Nap(ServiceRetryMs);
    }
    ConnectChosen(watches);
  }
  FMonitorContext = 0;
}

} // namespace pcsc
