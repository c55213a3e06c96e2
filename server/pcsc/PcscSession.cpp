#include "server/pcsc/PcscSession.h"

namespace pcsc {

Session::Session()
    : serverkit::Connection(serverkit::HostPostMessage()),
      FMonitor(FCard, FState, Notifications()) {
  const LONG rv = FQuery.Establish();
  if (rv != SCARD_S_SUCCESS)
    throw CommandError(ErrService, "Establishing the PC/SC context " DULMO_PCSC_SERVICE_HINT ": " +
                                       PcscErrorText(rv));
  FMonitor.Start();
}

Session::~Session() {
  Close();
}

void Session::Close() {
  FMonitor.Stop();
  serverkit::Connection::Close();
}

void Session::WindowAdded(bool first) {
  // The unlocks owed to announcements are owed by windows: with none left,
  // none is owed (CardUnlock), and a first window owes none yet.
  if (first)
    FState.ForgiveUnlocks();
  FMonitor.Reannounce();
}

const serverkit::CommandTree& Session::Tree() const {
  static const serverkit::CommandTree tree(CommandTable());
  return tree;
}

std::vector<ReaderStatus> Session::QueryReaders(bool* serviceUp) {
  std::lock_guard<std::mutex> lock(FQueryLock);
  std::vector<ReaderStatus> readers;
  LONG rv = SCARD_S_SUCCESS;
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
  if (serviceUp != nullptr)
    *serviceUp = rv == SCARD_S_SUCCESS || (FQuery.Valid() && !IsServiceLost(rv));
  if (rv == SCARD_S_SUCCESS)
    return readers;
  if (IsServiceLost(rv) || !FQuery.Valid()) {
    if (serviceUp != nullptr)
      return {}; // without pcscd there are no readers
    throw CommandError(ErrService, "The PC/SC service is not reachable " DULMO_PCSC_SERVICE_HINT
                                   ": " +
                                       PcscErrorText(rv));
  }
  Fail(ErrPcsc, "Listing the readers", rv);
}

ReaderChoice Session::Choose(const std::vector<ReaderStatus>& readers) const {
  return ChooseReader(readers, FState.Current(FCard));
}

void Session::EnsureCard() {
  if (FCard.Connected())
    return;
  const auto choice = Choose(QueryReaders());
  if (choice.reader.empty())
    throw CommandError(ErrCard, choice.whyNone);
  FCard.Connect(choice.reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
  FState.Connected();
}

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

} // namespace pcsc
