// A PC/SC program for the capture's tests: it makes the calls its
// arguments name and prints everything it gets back (results, lengths,
// texts, bytes; no handles, which differ from run to run), so that runs
// against the system's library, through a capture and from a replay can
// be compared line by line.
//
//   pcsc_driver session [APDU...]  a context, the readers, the first card:
//                                  its status, ATR attribute, the APDUs
//   pcsc_driver hostile            null pointers, wrong lengths, buffers
//                                  the library allocates, bad handles
//   pcsc_driver threads N M        N threads, each with a context of its
//                                  own, M APDUs each; one more waits and
//                                  is cancelled
//   pcsc_driver wait present|empty READER   until the reader's card is so
//   pcsc_driver text CODE...       pcsc_stringify_error of each code (hex)
//   pcsc_driver fork               a context here and one in a forked child
#include <reader.h>
#include <winscard.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex GPrint;

void Print(const std::string& line) {
  const std::lock_guard<std::mutex> lock(GPrint);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Code(LONG rv) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(rv) & 0xFFFFFFFFul);
  return text;
}

std::string Hex(const unsigned char* bytes, std::size_t count) {
  std::string out;
  char byte[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
    out += byte;
  }
  return out;
}

// A list of texts, each ended by NUL, shown with | between them.
std::string List(const char* list, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i)
    out += list[i] == '\0' ? '|' : list[i];
  return out;
}

std::vector<unsigned char> ParseHex(const std::string& text) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

struct Card {
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  std::string reader;
};

// The first reader with a card, connected.
bool Open(Card& c, const std::string& tag) {
  LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &c.context);
  Print(tag + "establish: " + Code(rv));
  DWORD length = 0;
  rv = SCardListReaders(c.context, nullptr, nullptr, &length);
  Print(tag + "list (length): " + Code(rv) + " " + std::to_string(length));
  std::vector<char> readers(length + 1);
  rv = SCardListReaders(c.context, nullptr, readers.data(), &length);
  Print(tag + "list: " + Code(rv) + " " + List(readers.data(), length));
  for (const char* r = readers.data(); rv == SCARD_S_SUCCESS && *r != '\0';
       r += std::strlen(r) + 1) {
    SCARD_READERSTATE state{};
    state.szReader = r;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    if (SCardGetStatusChange(c.context, 0, &state, 1) != SCARD_S_SUCCESS ||
        !(state.dwEventState & SCARD_STATE_PRESENT))
      continue;
    c.reader = r;
    rv = SCardConnect(c.context, r, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                      &c.card, &c.protocol);
    Print(tag + "connect " + c.reader + ": " + Code(rv) + " T" +
          std::to_string(c.protocol == SCARD_PROTOCOL_T1 ? 1 : 0));
    return rv == SCARD_S_SUCCESS;
  }
  Print(tag + "no card");
  return false;
}

void Send(const Card& c, const std::string& tag, const std::string& apdu) {
  const std::vector<unsigned char> bytes = ParseHex(apdu);
  unsigned char reply[MAX_BUFFER_SIZE_EXTENDED];
  DWORD length = sizeof reply;
  const LONG rv =
      SCardTransmit(c.card, c.protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0,
                    bytes.data(), bytes.size(), nullptr, reply, &length);
  Print(tag + "transmit " + apdu + ": " + Code(rv) +
        (rv == SCARD_S_SUCCESS ? " " + Hex(reply, length) : ""));
}

int Session(int argc, char** argv) {
  Card c;
  if (!Open(c, ""))
    return 1;
  char names[256];
  DWORD namesLength = sizeof names;
  DWORD state = 0;
  DWORD protocol = 0;
  unsigned char atr[MAX_ATR_SIZE];
  DWORD atrLength = sizeof atr;
  LONG rv = SCardStatus(c.card, names, &namesLength, &state, &protocol, atr, &atrLength);
  Print("status: " + Code(rv) + " " + List(names, namesLength) + " state " + Code(state) + " ATR " +
        Hex(atr, atrLength));
  unsigned char attribute[64];
  DWORD attributeLength = sizeof attribute;
  rv = SCardGetAttrib(c.card, SCARD_ATTR_ATR_STRING, attribute, &attributeLength);
  Print("attribute ATR: " + Code(rv) +
        (rv == SCARD_S_SUCCESS ? " " + Hex(attribute, attributeLength) : ""));
  rv = SCardBeginTransaction(c.card);
  Print("begin: " + Code(rv));
  for (int i = 0; i < argc; ++i)
    Send(c, "", argv[i]);
  rv = SCardEndTransaction(c.card, SCARD_LEAVE_CARD);
  Print("end: " + Code(rv));
  Print("disconnect: " + Code(SCardDisconnect(c.card, SCARD_LEAVE_CARD)));
  Print("release: " + Code(SCardReleaseContext(c.context)));
  return 0;
}

// Calls that a careless or hostile program makes: on the context, on the
// card, and at the end.
void HostileContext(const Card& c) {
  Print("valid: " + Code(SCardIsValidContext(c.context)));
  Print("valid, a bad context: " + Code(SCardIsValidContext(c.context + 1)));
  DWORD length = 0;
  Print("list, no length: " + Code(SCardListReaders(c.context, nullptr, nullptr, nullptr)));
  char small[4];
  length = sizeof small;
  Print("list, too small: " + Code(SCardListReaders(c.context, nullptr, small, &length)) + " " +
        std::to_string(length));
  char* allocated = nullptr;
  length = SCARD_AUTOALLOCATE;
  LONG rv = SCardListReaders(c.context, nullptr, reinterpret_cast<char*>(&allocated), &length);
  Print("list, allocated: " + Code(rv) + " " +
        (rv == SCARD_S_SUCCESS ? List(allocated, length) : ""));
  Print("free it: " + Code(SCardFreeMemory(c.context, allocated)));
  Print("free null: " + Code(SCardFreeMemory(c.context, nullptr)));
  char groups[64];
  length = sizeof groups;
  rv = SCardListReaderGroups(c.context, groups, &length);
  Print("groups: " + Code(rv) + (rv == SCARD_S_SUCCESS ? " " + List(groups, length) : ""));
  Print("status change, no states: " + Code(SCardGetStatusChange(c.context, 0, nullptr, 0)));
  SCARD_READERSTATE unknown{};
  unknown.szReader = "No such reader";
  rv = SCardGetStatusChange(c.context, 0, &unknown, 1);
  Print("status change, unknown reader: " + Code(rv) + " " + Code(unknown.dwEventState));
  SCARDHANDLE other = 0;
  DWORD active = 0;
  Print("connect, no reader: " + Code(SCardConnect(c.context, nullptr, SCARD_SHARE_SHARED,
                                                   SCARD_PROTOCOL_T1, &other, &active)));
  Print("connect, unknown reader: " +
        Code(SCardConnect(c.context, "No such reader", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1,
                          &other, &active)));
  Print("connect, no handle: " + Code(SCardConnect(c.context, c.reader.c_str(), SCARD_SHARE_SHARED,
                                                   SCARD_PROTOCOL_T1, nullptr, &active)));
}

void HostileCard(const Card& c) {
  const unsigned char select[] = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};
  unsigned char reply[300];
  const auto transmit = [&](const std::string& what, const SCARD_IO_REQUEST* pci,
                            const unsigned char* send, DWORD sendLength, DWORD room,
                            bool withLength, SCARDHANDLE card) {
    DWORD got = room;
    const LONG result =
        SCardTransmit(card, pci, send, sendLength, nullptr, reply, withLength ? &got : nullptr);
    Print("transmit, " + what + ": " + Code(result) + " " + std::to_string(got) +
          (result == SCARD_S_SUCCESS ? " " + Hex(reply, got) : ""));
  };
  transmit("no PCI", nullptr, select, sizeof select, sizeof reply, true, c.card);
  transmit("no bytes", SCARD_PCI_T1, nullptr, sizeof select, sizeof reply, true, c.card);
  transmit("no length", SCARD_PCI_T1, select, sizeof select, sizeof reply, false, c.card);
  transmit("too long", SCARD_PCI_T1, select, 100000, sizeof reply, true, c.card);
  transmit("reply room 1", SCARD_PCI_T1, select, sizeof select, 1, true, c.card);
  transmit("a bad handle", SCARD_PCI_T1, select, sizeof select, sizeof reply, true, c.card + 1);
  char* names = nullptr;
  DWORD namesLength = SCARD_AUTOALLOCATE;
  LONG rv = SCardStatus(c.card, reinterpret_cast<char*>(&names), &namesLength, nullptr, nullptr,
                        nullptr, nullptr);
  Print("status, names allocated: " + Code(rv) + " " +
        (rv == SCARD_S_SUCCESS ? List(names, namesLength) : ""));
  Print("free them: " + Code(SCardFreeMemory(c.context, names)));
  Print("status, nothing asked: " +
        Code(SCardStatus(c.card, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)));
  DWORD attributeLength = 0;
  rv = SCardGetAttrib(c.card, SCARD_ATTR_ATR_STRING, nullptr, &attributeLength);
  Print("attribute, length only: " + Code(rv) + " " + std::to_string(attributeLength));
  unsigned char* attribute = nullptr;
  attributeLength = SCARD_AUTOALLOCATE;
  rv = SCardGetAttrib(c.card, SCARD_ATTR_ATR_STRING, reinterpret_cast<unsigned char*>(&attribute),
                      &attributeLength);
  Print("attribute, allocated: " + Code(rv) + " " +
        (rv == SCARD_S_SUCCESS ? Hex(attribute, attributeLength) : ""));
  Print("free it: " + Code(SCardFreeMemory(c.context, attribute)));
  unsigned char tiny[2];
  attributeLength = sizeof tiny;
  Print("attribute, too small: " +
        Code(SCardGetAttrib(c.card, SCARD_ATTR_ATR_STRING, tiny, &attributeLength)) + " " +
        std::to_string(attributeLength));
  DWORD returned = 0;
  Print("control, nothing: " +
        Code(SCardControl(c.card, SCARD_CTL_CODE(3400), nullptr, 0, nullptr, 0, &returned)));
  Print("control, no length: " +
        Code(SCardControl(c.card, SCARD_CTL_CODE(3400), nullptr, 0, reply, sizeof reply, nullptr)));
  Print("set attribute, no bytes: " +
        Code(SCardSetAttrib(c.card, SCARD_ATTR_DEVICE_FRIENDLY_NAME, nullptr, 4)));
}

void HostileEnd(const Card& c) {
  DWORD active = 0;
  Print("end, no transaction: " + Code(SCardEndTransaction(c.card, SCARD_LEAVE_CARD)));
  Print("reconnect: " + Code(SCardReconnect(c.card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1,
                                            SCARD_RESET_CARD, &active)));
  Print("reconnect, no protocol: " +
        Code(SCardReconnect(c.card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD,
                            nullptr)));
  Print("disconnect: " + Code(SCardDisconnect(c.card, SCARD_RESET_CARD)));
  Print("disconnect again: " + Code(SCardDisconnect(c.card, SCARD_LEAVE_CARD)));
  Print("cancel: " + Code(SCardCancel(c.context)));
  Print("text of 0x80100069: " + std::string(pcsc_stringify_error(SCARD_W_REMOVED_CARD)));
  Print("release: " + Code(SCardReleaseContext(c.context)));
  Print("release again: " + Code(SCardReleaseContext(c.context)));
}

int Hostile() {
  Card c;
  Print("establish, no handle: " +
        Code(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, nullptr)));
  if (!Open(c, ""))
    return 1;
  HostileContext(c);
  HostileCard(c);
  HostileEnd(c);
  return 0;
}

// Threads that each connect on a context of their own and send APDUs;
// and one that waits for a change that never comes until it is cancelled.
int Threads(int count, int apdus) {
  std::vector<SCARDCONTEXT> contexts(static_cast<std::size_t>(count) + 1);
  for (SCARDCONTEXT& context : contexts)
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
      return 1;
  std::vector<std::string> lines(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t)
    threads.emplace_back([&, t] {
      Card c;
      c.context = contexts[static_cast<std::size_t>(t)];
      char readers[256];
      DWORD length = sizeof readers;
      if (SCardListReaders(c.context, nullptr, readers, &length) != SCARD_S_SUCCESS)
        return;
      SCardConnect(c.context, readers, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                   &c.card, &c.protocol);
      std::string line = "thread " + std::to_string(t) + ":";
      for (int i = 0; i < apdus; ++i) {
        char file[24];
        std::snprintf(file, sizeof file, "%02X%02X", t, i);
        const std::vector<unsigned char> send = ParseHex(std::string("00A4000C02") + file);
        unsigned char reply[258];
        DWORD got = sizeof reply;
        const LONG rv =
            SCardTransmit(c.card, c.protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0,
                          send.data(), send.size(), nullptr, reply, &got);
        line += " " + (rv == SCARD_S_SUCCESS ? Hex(reply, got) : Code(rv));
      }
      SCardDisconnect(c.card, SCARD_LEAVE_CARD);
      lines[static_cast<std::size_t>(t)] = line;
    });
  // A wait that only SCardCancel ends.
  LONG waited = 0;
  std::thread waiter([&] {
    SCARD_READERSTATE state{};
    state.szReader = "\\\\?PnP?\\Notification";
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    SCardGetStatusChange(contexts.back(), 0, &state, 1);
    state.dwCurrentState = state.dwEventState;
    waited = SCardGetStatusChange(contexts.back(), INFINITE, &state, 1);
  });
  for (std::thread& thread : threads)
    thread.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const LONG cancelled = SCardCancel(contexts.back());
  waiter.join();
  for (const std::string& line : lines)
    Print(line);
  Print("cancel: " + Code(cancelled) + ", the wait: " + Code(waited));
  for (const SCARDCONTEXT context : contexts)
    SCardReleaseContext(context);
  return 0;
}

int Wait(const std::string& what, const std::string& reader) {
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
    return 1;
  SCARD_READERSTATE state{};
  state.szReader = reader.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  const DWORD wanted = what == "present" ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
  LONG rv = SCARD_S_SUCCESS;
  do {
    state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    rv = SCardGetStatusChange(context, 1000, &state, 1);
  } while ((rv == SCARD_S_SUCCESS || rv == SCARD_E_TIMEOUT) && !(state.dwEventState & wanted));
  Print("wait " + what + ": " + Code(rv) + " ATR " + Hex(state.rgbAtr, state.cbAtr));
  SCardReleaseContext(context);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "session")
    return Session(argc - 2, argv + 2);
  if (command == "hostile")
    return Hostile();
  if (command == "threads" && argc == 4)
    return Threads(std::atoi(argv[2]), std::atoi(argv[3]));
  if (command == "wait" && argc == 4)
    return Wait(argv[2], argv[3]);
  if (command == "fork") {
    SCARDCONTEXT context = 0;
    Print("parent: " + Code(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context)));
    const pid_t child = fork();
    if (child == 0) {
      SCARDCONTEXT other = 0;
      Print("child: " + Code(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &other)));
      std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Print("parent again: " + Code(SCardReleaseContext(context)));
    return 0;
  }
  if (command == "text") {
    for (int i = 2; i < argc; ++i)
      Print(std::string(argv[i]) + ": " +
            pcsc_stringify_error(static_cast<LONG>(std::stoul(argv[i], nullptr, 16))));
    return 0;
  }
  std::fputs("usage: pcsc_driver session [APDU...] | hostile | threads N M | wait present|empty "
             "READER | text CODE... | fork\n",
             stderr);
  return 2;
}
