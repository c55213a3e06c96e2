// One connection of a client to the PC/SC card server: the selection, the
// card connection (with a PC/SC context of its own) and the reader monitor
// that notifies the client's windows (the kit's, Notifier.h). Questions
// about readers are answered from the passes of the process's reader
// watcher (ReaderWatcher.h), which alone asks PC/SC about them.
//
// Commands that only ask about readers never wait for the card: an APDU
// that the card does not answer holds the card connection alone.
#pragma once

#include "server/pcsc/CardConnection.h"
#include "server/pcsc/PcscCore.h"
#include "server/pcsc/PcscError.h"
#include "server/pcsc/PcscHandles.h"
#include "server/pcsc/ReaderFactLines.h"
#include "server/pcsc/ReaderList.h"
#include "server/pcsc/ReaderMonitor.h"
#include "server/pcsc/ReaderWatcher.h"
#include "server/pcsc/SessionState.h"

#include "server/kit/ApduChain.h"
#include "server/kit/ServerKit.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pcsc {

class Session : public serverkit::Connection {
public:
  // Reaches the PC/SC service and starts the monitor; throws CommandError.
  Session();
  ~Session() override;

  void Close() override;

protected:
  const serverkit::CommandTree& Tree() const override;
  serverkit::Reply Execute(const serverkit::Call& call) override; // PcscCommands.cpp
  // A new window hears of the cards that are already there.
  void WindowAdded(bool first) override;

private:
  using Reply = serverkit::Reply;
  using Args = std::vector<std::string_view>;

  // Which pass of the reader watcher a question takes.
  enum class Look {
    Settled, // the latest, or one begun after the card connection's last
             // change, which the readers' states may show (the default)
    Any,     // the latest, whatever this client changed since
    Now,     // one begun after this call
  };
  // The readers and their states. serviceUp null: a service that is not
  // reachable throws; else it gives no readers and *serviceUp false.
  std::vector<ReaderStatus> QueryReaders(bool* serviceUp = nullptr, Look look = Look::Settled);
  // The reader to connect to. Where the latest pass has none (or no
  // service), a pass begun after this call: a card may have come since.
  ReaderChoice ChooseToConnect();
  ReaderChoice Choose(const std::vector<ReaderStatus>& readers) const;

  // Card side; callers hold FCard's lock.
  void EnsureCard();
  // Runs action on the card, connecting first when needed; when pcscd was
  // restarted under the connection, once more on a new connection.
  Bytes OnCard(const std::function<Bytes()>& action);

  // The commands (PcscCommands.cpp).
  Reply SystemInfo();
  Reply DeviceList();
  Reply DeviceSelect(std::string_view arg);
  Reply DeviceInfo();
  Reply DeviceInfoIndex();
  Reply SearchComPort(std::string_view arg);
  Reply CardApdu(bool automatic, const serverkit::Call& call);
  Reply CardInfo();
  Reply CardReset(const Args& args);
  Reply CardConnect(const Args& args);
  Reply CardDisconnect(const Args& args);
  Reply CardLock();
  Reply CardUnlock();
  Reply CardTrace();
  Reply TaskList();
  // What the reader says of itself (PcscReaderInfo.cpp).
  Reply DeviceAttributes();
  Reply DeviceFeatures();
  Reply ReaderFacts(LONG (*read)(const ReaderFactCalls&, std::vector<std::string>&));

  ReaderWatcher& FWatcher;
  // The card connection's changes that the watcher's passes show.
  std::atomic<uint64_t> FChangesSeen{0};
  CardConnection FCard;
  SessionState FState;
  // The exchanges of the last APDU command, for Card,Trace, which does not
  // wait for the card.
  std::mutex FTraceLock;
  serverkit::Trace FTrace;
  ReaderMonitor FMonitor; // last: started once everything above exists
};

} // namespace pcsc
