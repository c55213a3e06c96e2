// One connection of a client to the PC/SC card server: a PC/SC context for
// the client's questions about readers, the selection, the card connection
// (with a context of its own) and the reader monitor that notifies the
// client's windows (the kit's, Notifier.h).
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
#include "server/pcsc/SessionState.h"

#include "server/kit/ApduChain.h"
#include "server/kit/ServerKit.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pcsc {

class Session : public serverkit::Connection {
public:
  // Establishes the PC/SC context and starts the monitor; throws CommandError.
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

  // The readers and their states, on the client's reader context (taken
  // anew after a restart of pcscd). serviceUp null: a service that is not
  // reachable throws; else it gives no readers and *serviceUp false.
  std::vector<ReaderStatus> QueryReaders(bool* serviceUp = nullptr);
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

  std::mutex FQueryLock; // PC/SC calls on FQuery
  Context FQuery;
  CardConnection FCard;
  SessionState FState;
  // The exchanges of the last APDU command, for Card,Trace, which does not
  // wait for the card.
  std::mutex FTraceLock;
  serverkit::Trace FTrace;
  ReaderMonitor FMonitor; // last: started once everything above exists
};

} // namespace pcsc
