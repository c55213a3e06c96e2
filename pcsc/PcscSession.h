// One connection of a client to the PC/SC card server: a PC/SC context for
// the client's commands, the selected reader, the open card connection and
// a monitor thread that watches the readers and posts notifications to the
// client's windows.
#pragma once

#include "pcsc/PcscCore.h"
#include "pcsc/PcscHandles.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pcsc {

// A failed command: code is what the entry point returns (above 0).
class CommandError : public std::runtime_error {
public:
  CommandError(int32_t code, const std::string& text) : std::runtime_error(text), FCode(code) {}
  int32_t Code() const { return FCode; }

private:
  int32_t FCode;
};

constexpr int32_t ErrUsage = 1;   // the command or its arguments
constexpr int32_t ErrPcsc = 2;    // PC/SC said no
constexpr int32_t ErrNoCard = 3;  // no card where one is needed
constexpr int32_t ErrNoReply = 4; // the reply does not fit
constexpr int32_t ErrService = 5; // pcscd is not reachable

struct Reply {
  Bytes bytes;
  bool text = false; // a text reply is cut to the capacity; a binary one must fit
};

class Session {
public:
  // Establishes the PC/SC context and starts the monitor; throws CommandError.
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Reply Execute(const ParsedCommand& command, const Bytes& request);

  std::string ErrText() const;
  void SetErrText(const std::string& text);

private:
  struct Window {
    intptr_t handle;
    unsigned message;
  };
  // What the monitor needs to know of the client's side, kept under
  // FStateLock, which is only ever held briefly.
  struct Shared {
    bool autoSelect = true;
    std::string selectedReader; // manual selection
    std::string cardReader;     // reader of the open card connection, or empty
    DWORD cardShare = 0;
    bool activeAnnounced = false;
    bool userDisconnected = false;
  };
  struct ReaderWatch {
    std::string name;
    DWORD state = SCARD_STATE_UNAWARE;
    bool cardAnnounced = false;
    bool unavailableAnnounced = false;
    bool exclusiveAnnounced = false;
    bool mute = false;
    DWORD eventCount = 0;
  };

  // Client side; callers hold FLock.
  void EnsureContext();
  LONG Checked(LONG rv);
  [[noreturn]] void Fail(int32_t code, const std::string& doing, LONG rv);
  std::vector<std::string> ListReaders();
  std::vector<std::string> ListReadersOrNone();
  DWORD ReaderState(const std::string& reader, Bytes* atr);
  std::string ChosenReader(const std::vector<std::string>& readers);
  void ConnectCard(const std::string& reader, DWORD share, DWORD protocols);
  void DropCard(DWORD disposition);
  void EnsureCard();
  Bytes Transmit(const Bytes& command);
  std::string ProtocolText(DWORD protocol) const;

  Reply DeviceList();
  Reply DeviceSelect(const std::string& arg);
  Reply DeviceInfo();
  Reply DeviceInfoIndex();
  Reply CardInfo();
  Reply CardReset(const std::vector<std::string>& args);
  Reply CardConnect(const std::vector<std::string>& args);
  Reply CardDisconnect(const std::vector<std::string>& args);
  Reply TaskList();
  Reply AddWindow(const std::vector<std::string>& args);
  Reply RemoveWindow(const std::string& arg);

  // Monitor side.
  void MonitorLoop();
  void Post(int32_t code, int deviceIndex, int byte2 = 0);
  void Watch(ReaderWatch& watch, int index, const SCARD_READERSTATE& state);
  void ConnectChosen(const std::vector<ReaderWatch>& watches);
  void ForgetCardIn(const std::string& reader);
  void WakeMonitor();
  void Nap(int milliseconds);

  mutable std::mutex FLock; // PC/SC calls on FContext and FCard
  Context FContext;
  bool FContextLost = false;
  CardHandle FCard;
  DWORD FCardProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
  bool FInTransaction = false;
  Bytes FResponse;

  mutable std::mutex FStateLock;
  Shared FShared;
  std::string FErrText;

  std::mutex FWindowsLock;
  std::vector<Window> FWindows;

  std::atomic<bool> FStop{false};
  std::atomic<bool> FReannounce{false};
  std::atomic<SCARDCONTEXT> FMonitorContext{0};
  std::atomic<bool> FMonitorWaiting{false};
  std::mutex FNapLock;
  std::condition_variable FNapWake;
  std::thread FMonitor; // last: started after everything above exists
};

} // namespace pcsc
