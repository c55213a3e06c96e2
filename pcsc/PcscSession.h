// One connection of a client to the PC/SC card server: a PC/SC context for
// the client's questions about readers, the selected reader, the card
// connection (with a context of its own) and a monitor thread that watches
// the readers and posts notifications to the client's windows.
//
// Commands that only ask about readers never wait for the card: an APDU
// that the card does not answer holds the card connection alone.
#pragma once

#include "pcsc/CardConnection.h"
#include "pcsc/PcscCore.h"
#include "pcsc/PcscError.h"
#include "pcsc/PcscHandles.h"
#include "pcsc/ReaderList.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pcsc {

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
  // The selection and what the monitor has announced, kept under
  // FStateLock, which is only ever held briefly.
  struct Shared {
    bool autoSelect = true;
    std::string selectedReader; // manual selection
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

  // The readers and their states, on the client's reader context (taken
  // anew after a restart of pcscd). serviceUp null: a service that is not
  // reachable throws; else it gives no readers and *serviceUp false.
  std::vector<ReaderStatus> QueryReaders(bool* serviceUp = nullptr);
  Selection CurrentSelection() const;
  ReaderChoice Choose(const std::vector<ReaderStatus>& readers) const;

  // Card side; callers hold FCard's lock.
  void EnsureCard();
  // Runs action on the card, connecting first when needed; when pcscd was
  // restarted under the connection, once more on a new connection.
  Bytes OnCard(const std::function<Bytes()>& action);
  void Connected();

  Reply DeviceList();
  Reply DeviceSelect(const std::string& arg);
  Reply DeviceInfo();
  Reply DeviceInfoIndex();
  Reply CardApdu(bool automatic, const Bytes& request);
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
  void LoseService();
  void WakeMonitor();
  void Nap(int milliseconds);

  std::mutex FQueryLock; // PC/SC calls on FQuery
  Context FQuery;

  CardConnection FCard;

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
