#include "server/pcsc/PcscSession.h"

namespace pcsc {

Session::Session()
    : serverkit::Connection(serverkit::HostPostMessage()), FWatcher(ReaderWatcher::Process()),
      FMonitor(FWatcher, FCard, FState, Notifications()) {
  Context service;
  const LONG rv = service.Establish();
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
  FMonitor.Reannounce(Notifications().LastWindow());
}

const serverkit::CommandTree& Session::Tree() const {
  static const serverkit::CommandTree tree(CommandTable());
  return tree;
}

std::vector<ReaderStatus> Session::QueryReaders(bool* serviceUp, Look look) {
  const uint64_t changes = FCard.Changes();
  PassPtr pass;
  if (look == Look::Now || (look == Look::Settled && changes != FChangesSeen)) {
    pass = FWatcher.Fresh();
    // Only now: a question on another thread meanwhile looks anew too.
    FChangesSeen = changes;
  } else {
    pass = FWatcher.Latest();
  }
  const bool up = pass != nullptr && pass->serviceUp;
  if (serviceUp != nullptr)
    *serviceUp = up;
  if (up && pass->error == SCARD_S_SUCCESS)
    return pass->readers;
  if (up)
    Fail(ErrPcsc, "Listing the readers", pass->error);
  if (serviceUp != nullptr)
    return {}; // without pcscd there are no readers
  throw CommandError(ErrService,
                     "The PC/SC service is not reachable " DULMO_PCSC_SERVICE_HINT ": " +
                         PcscErrorText(pass != nullptr ? pass->error : SCARD_E_TIMEOUT));
}

ReaderChoice Session::Choose(const std::vector<ReaderStatus>& readers) const {
  return ChooseReader(readers, FState.Current(FCard));
}

ReaderChoice Session::ChooseToConnect() {
  // What this client changed is no matter here: only whether a card is in.
  bool up = true;
  ReaderChoice choice = Choose(QueryReaders(&up, Look::Any));
  if (up && !choice.reader.empty())
    return choice;
  return Choose(QueryReaders(nullptr, Look::Now));
}

void Session::EnsureCard() {
  if (FCard.Connected())
    return;
  const auto choice = ChooseToConnect();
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
