// The fixture of the tests of the PC/SC DULMO32.DLL against a real pcscd
// with the vpcd virtual readers and vicc cards: a TSmartCard with its events
// logged, the cards and pcscd started and stopped through pcsc_stack.sh,
// and a plain client of the library for what the component cannot show.
#pragma once

#include "component/DulmoC32.h"
#include "component/DulmoComand.h"
#include "platform/Forms.h"
#include "platform/WinApi.h"
#include "tests/support/Directories.h"
#include "tests/support/PlatformScope.h"

#include <gtest/gtest.h>
#include <winscard.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pcsctest {

inline constexpr int SkipCode = 77;
inline const char* const Reader0 = "Virtual PCD 00 00";
inline const char* const Reader1 = "Virtual PCD 00 01";
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

inline bool Stack(const std::string& args) {
  const char* script = std::getenv("DULMO_PCSC_STACK");
  return script != nullptr && std::system((std::string(script) + " " + args).c_str()) == 0;
}

// The reader names pcscd reports, tried for a few seconds; empty when none.
inline std::vector<std::string> PcscReaders(int seconds) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  do {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) == SCARD_S_SUCCESS) {
      char names[1024];
      DWORD size = sizeof names;
      const LONG rv = SCardListReaders(context, nullptr, names, &size);
      SCardReleaseContext(context);
      std::vector<std::string> readers;
      for (const char* p = names; rv == SCARD_S_SUCCESS && *p != '\0'; p += strlen(p) + 1)
        readers.emplace_back(p);
      if (!readers.empty())
        return readers;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (Clock::now() < until);
  return {};
}

// Waits until pcscd reports reader n with a card (card true) or without
// one: vpcd notices a card that came or went only at its next poll. Gives
// up after seconds or when pcscd is gone; true when the reader is as
// wanted. In this process: only while the library is not loaded (below).
inline bool AwaitReaderHere(int n, bool card, int seconds) {
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
    return false;
  SCARD_READERSTATE state{};
  state.szReader = n == 0 ? Reader0 : Reader1;
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  const auto holdsCard = [&state] { return (state.dwEventState & SCARD_STATE_PRESENT) != 0; };
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (SCardGetStatusChange(context, 200, &state, 1) != SCARD_E_NO_SERVICE &&
         holdsCard() != card && Clock::now() < until)
    state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
  SCardReleaseContext(context);
  return holdsCard() == card;
}

// The option of the test program that runs AwaitReaderHere and exits with
// 0 when the reader is as wanted: "--await-reader N present|absent SECONDS".
inline constexpr const char* AwaitReaderOption = "--await-reader";

inline int AwaitReaderMain(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], AwaitReaderOption) != 0)
    return 2;
  return AwaitReaderHere(std::atoi(argv[2]), std::strcmp(argv[3], "present") == 0,
                         std::atoi(argv[4]))
             ? 0
             : 1;
}

// AwaitReaderHere in a process of its own: libpcsclite keeps one copy of
// the readers' states for the whole process, which the library under test
// writes under a lock of its own that this client cannot take.
inline bool AwaitReader(int n, bool card, int seconds) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + self + "' " + AwaitReaderOption + " " + std::to_string(n) +
                              (card ? " present " : " absent ") + std::to_string(seconds);
  return std::system(command.c_str()) == 0;
}

// Pumps the posted messages until wanted stands in log in this order
// (other entries may come between), or the time is up.
inline bool AwaitInOrder(const std::vector<std::string>& log,
                         const std::vector<std::string>& wanted, int seconds) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (true) {
    PumpMessages(1000);
    std::size_t next = 0;
    for (const auto& entry : log)
      if (next < wanted.size() && entry == wanted[next])
        ++next;
    if (next == wanted.size())
      return true;
    if (Clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The entries of log, each followed by "; ".
inline std::string Joined(const std::vector<std::string>& log) {
  std::string text;
  for (const auto& entry : log)
    text += entry + "; ";
  return text;
}

class PcscStack : public ::testing::Test {
protected:
  void SetUp() override {
    Application->SetErrorBoxHook([this](const std::string& text) { errorBoxes.push_back(text); });
    sc = std::make_unique<TSmartCard>(nullptr);
    const auto log = [this](const char* name) {
      return [this, name](TObject*, int32_t device) {
        events.push_back(std::string(name) + " " + std::to_string(device));
      };
    };
    sc->OnDeviceError = log("DeviceError");
    sc->OnCardWait = log("CardWait");
    sc->OnCardDetect = log("CardDetect");
    sc->OnCardInvalid = log("CardInvalid");
    sc->OnCardValid = log("CardValid");
    sc->OnCardActive = log("CardActive");
    sc->OnCardLock = [this](TObject*, int32_t device, int32_t task) {
      events.push_back("CardLock " + std::to_string(device) + " " + std::to_string(task));
    };
    sc->OnDeviceListChange = [this](TObject*) {
      events.push_back("DeviceListChange " + std::to_string(sc->DeviceList()->Count()));
    };
    sc->SetAutoUnlock(true);
    sc->SetActive(true);
  }

  void TearDown() override {
    sc.reset();
    if (readersRenamed) {
      Stack("pcscd-stop");
      Stack("pcscd-start");
      PcscReaders(10);
    }
    for (int reader : started) {
      Stack("vicc-stop " + std::to_string(reader));
      AwaitReader(reader, false, 10);
    }
  }

  void InsertCard(int reader) {
    ASSERT_TRUE(Stack("vicc-start " + std::to_string(reader)));
    started.push_back(reader);
  }
  void PullCard(int reader) { ASSERT_TRUE(Stack("vicc-stop " + std::to_string(reader))); }
  void PullCardAndWait(int reader) {
    PullCard(reader);
    AwaitReader(reader, false, 10);
  }

  // Pumps notifications until every wanted event has come, in this order
  // (other events may come between them), or the time is up.
  bool AwaitEvents(const std::vector<std::string>& wanted, int seconds = 15) {
    return AwaitInOrder(events, wanted, seconds);
  }

  Bytes Exec(const std::string& command, const Bytes& request) {
    std::vector<uint8_t> buffer(32000, 0);
    std::copy(request.begin(), request.end(), buffer.begin());
    const int32_t n = sc->ExecCommand(command, buffer.data(), static_cast<int32_t>(request.size()),
                                      buffer.data(), 32000);
    return Bytes(buffer.begin(), buffer.begin() + n);
  }

  std::string ExecText(const std::string& command) {
    std::string reply;
    sc->ExecShort(command, "", reply);
    return reply;
  }

  std::string ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const Exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  std::string EventsText() const { return Joined(events); }

  // Restarts pcscd with readers named "<name> 00 00" and "<name> 00 01";
  // the test ends with the usual ones again.
  void RestartPcscdWithReaders(const std::string& name) {
    ASSERT_TRUE(Stack("pcscd-stop"));
    readersRenamed = true;
    ASSERT_TRUE(Stack("pcscd-start '" + name + "'"));
  }

  // The component finds the library in the current directory.
  CurrentDirectory inPcsc{DULMO_PCSC_DIR};
  std::unique_ptr<TSmartCard> sc;
  bool readersRenamed = false;
  std::vector<std::string> events;
  std::vector<std::string> errorBoxes;
  std::vector<int> started;
  PlatformScope platform; // last: gone before what its hooks reach
};

// SELECT of the MF without FCI (P2 = 0C): the answer is the status word alone.
inline const Bytes SelectMf = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};
inline const Bytes GetChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};

// A file the vicc card in reader n keeps (see vicc/vicc_instrumented.py).
inline std::string ViccFile(int n, const std::string& name) {
  const char* state = std::getenv("DULMO_PCSC_STATE");
  return std::string(state != nullptr ? state : "/nonexistent") + "/vicc" + std::to_string(n) +
         "/" + name;
}

// The number of command APDUs the card in reader n has received.
inline int ApdusReceived(int n) {
  std::ifstream log(ViccFile(n, "apdus.log"));
  int count = 0;
  for (std::string line; std::getline(log, line);)
    ++count;
  return count;
}

// The APDU the card holds until ReleaseCard: a card that does not answer.
inline const Bytes HeldApdu = {0x80, 0xEE, 0x00, 0x00};

// Waits until the card in reader n holds the APDU; false after seconds.
inline bool AwaitHeldApdu(int n, int seconds) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (!std::filesystem::exists(ViccFile(n, "held"))) {
    if (Clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline void ReleaseCard(int n) {
  std::ofstream(ViccFile(n, "release")).put('\n');
}

// A client of the library without the component: its own session, used
// from any thread, and a window of its own whose notifications it keeps as
// "<code> <device>". Unlike the component it sends nothing when notified.
class PlainClient {
public:
  struct Answer {
    int32_t result = 0;
    Bytes reply;
  };

  PlainClient() {
    FModule = dlopen(DULMO_PCSC_DIR "/" DULMO_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (FModule == nullptr)
      return;
    FEntry = reinterpret_cast<TDulmoComand>(dlsym(FModule, DULMO_ENTRY_NAME));
    int32_t none = 0;
    if (FEntry == nullptr || FEntry(&FHandle, nullptr, &none, nullptr, &none, nullptr, &none) > 0)
      FHandle = -1;
    FWindow = AllocateHWnd([this](TMessage& m) {
      if (m.Msg == WM_CARDNOTIFY)
        notes.push_back(std::to_string(m.WParam) + " " +
                        std::to_string(static_cast<int8_t>(m.LParam & 0xFF)));
    });
  }
  ~PlainClient() {
    if (FHandle > 0)
      Call("System,Destroy,");
    DeallocateHWnd(FWindow);
    if (FModule != nullptr)
      dlclose(FModule);
  }
  PlainClient(const PlainClient&) = delete;
  PlainClient& operator=(const PlainClient&) = delete;

  bool Open() const { return FHandle > 0; }
  bool Listen() {
    return Call("System,AddHWndMsg," + std::to_string(HandleToInt(FWindow)) + "," +
                std::to_string(WM_CARDNOTIFY))
               .result == 0;
  }
  bool Unlisten() {
    return Call("System,DelHWnd," + std::to_string(HandleToInt(FWindow))).result == 0;
  }

  Answer Call(const std::string& command, const Bytes& request = {}, int32_t capacity = 32000) {
    std::string text = command;
    int32_t commandLength = static_cast<int32_t>(text.size());
    Bytes data = request;
    int32_t requestLength = static_cast<int32_t>(data.size());
    Answer answer;
    answer.reply.assign(static_cast<std::size_t>(capacity), 0);
    int32_t replyLength = capacity;
    int32_t handle = FHandle;
    answer.result =
        FEntry(&handle, text.data(), &commandLength, data.empty() ? nullptr : data.data(),
               &requestLength, answer.reply.data(), &replyLength);
    answer.reply.resize(answer.result > 0 ? 0 : static_cast<std::size_t>(replyLength));
    return answer;
  }
  std::string Text(const std::string& command) {
    const Answer answer = Call(command);
    return answer.result > 0 ? "error: " + ErrText()
                             : std::string(answer.reply.begin(), answer.reply.end());
  }
  std::string ErrText() {
    const Answer answer = Call("System,Info,ErrText,", {}, 254);
    return std::string(answer.reply.begin(), answer.reply.end());
  }

  // Pumps messages until the wanted notifications have come in this order
  // (others may come between them) or the time is up.
  bool Await(const std::vector<std::string>& wanted, int seconds = 15) {
    return AwaitInOrder(notes, wanted, seconds);
  }
  std::string NotesText() const { return Joined(notes); }

  std::vector<std::string> notes;

private:
  void* FModule = nullptr;
  TDulmoComand FEntry = nullptr;
  int32_t FHandle = -1;
  HWND FWindow{};
};

} // namespace pcsctest
