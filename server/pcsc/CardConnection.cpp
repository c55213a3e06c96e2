/*
 * Holds one PC/SC card connection and carries out connect, transmit, reset and transactions on it.
 * FLock guards the connection and may be held for a whole exchange; FStatusLock guards just the
 * published status and the pending drop, so other threads can read or request without waiting for
 * the card. Callers take the lock through Hold or TryHold, which first carry out a drop requested
 * meanwhile. Each change of state ends in Publish, which refreshes the copy that Snapshot returns.
 */
#include "server/pcsc/CardConnection.h"

#include "server/pcsc/PcscError.h"
#include "server/pcsc/Winscard.h"

#include <utility>

namespace pcsc {

namespace {

constexpr std::size_t MaxResponse = 65536 + 2;

} // namespace

// The response buffer is allocated once and reused by each Transmit, one more reason to transmit
// only under the lock.
CardConnection::CardConnection() : FResponse(MaxResponse) {}

CardConnection::~CardConnection() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FInTransaction && FCard.Valid())
    SCardEndTransaction(FCard.Get(), SCARD_LEAVE_CARD);
}

std::unique_lock<std::mutex> CardConnection::Hold() {
  std::unique_lock<std::mutex> lock(FLock);
  ApplyPendingDrop();
  return lock;
}

// Returns a lock that owns nothing when the connection is busy; the caller must test it before
// touching the card.
std::unique_lock<std::mutex> CardConnection::TryHold() {
  std::unique_lock<std::mutex> lock(FLock, std::try_to_lock);
  if (lock.owns_lock())
    ApplyPendingDrop();
  return lock;
}

// Notes the drop and carries it out at once if the connection is free. If it is busy, the request
// stays until the next Hold or TryHold. A lost service stays noted even when a drop for a single
// reader follows.
void CardConnection::RequestDrop(const std::string& reader, bool serviceLost) {
  {
    std::lock_guard<std::mutex> lock(FStatusLock);
    if (!serviceLost && FStatus.reader != reader)
      return; // not connected there
    FPending.wanted = true;
    FPending.serviceLost = FPending.serviceLost || serviceLost;
    FPending.reader = reader;
  }
  TryHold();
}

// Withdraws a drop for a reader, but not one for a lost service, whose handles are of no more use.
void CardConnection::CancelDrop() {
  std::lock_guard<std::mutex> lock(FStatusLock);
  if (!FPending.serviceLost)
    FPending = PendingDrop{};
}

CardConnection::Status CardConnection::Snapshot() const {
  std::lock_guard<std::mutex> lock(FStatusLock);
  return FStatus;
}

// Needs FLock held. The request is taken out under FStatusLock, which must be free again before
// Forget or Drop, as both lock it in Publish. The reader is compared once more because the
// connection may have moved to another one since the request.
void CardConnection::ApplyPendingDrop() {
  PendingDrop pending;
  {
    std::lock_guard<std::mutex> lock(FStatusLock);
    pending = std::exchange(FPending, PendingDrop{});
  }
  if (!pending.wanted)
    return;
  if (pending.serviceLost)
    Forget();
  else if (FCard.Valid() && FReader == pending.reader)
    Drop(SCARD_LEAVE_CARD);
}

// Gives up card and context without ending the transaction through the service, which is no longer
// there to answer; Drop is the way for a live connection.
void CardConnection::Forget() {
  FCard.Forget();
  FContext.Release();
  FInTransaction = false;
  FReader.clear();
  Publish();
}

// Passes the code through, but a lost service clears the whole state first. Callers that need the
// reader's name afterwards must copy it before the call.
LONG CardConnection::Checked(LONG rv) {
  if (IsServiceLost(rv))
    Forget();
  return rv;
}

void CardConnection::Publish(bool readersShow) {
  if (readersShow)
    ++FChanges;
  std::lock_guard<std::mutex> lock(FStatusLock);
  FStatus.reader = FCard.Valid() ? FReader : std::string();
  FStatus.share = FShare;
  FStatus.protocol = FCard.Protocol();
  FStatus.locked = FInTransaction;
}

void CardConnection::Connect(const std::string& reader, DWORD share, DWORD protocols) {
  Drop(SCARD_LEAVE_CARD);
  // A second round happens only after a lost service: Checked has then released the context, so
  // the next round establishes a new one. A second loss is reported as an error.
  for (int attempt = 0;; ++attempt) {
    if (!FContext.Valid()) {
      const LONG rv = FContext.Establish();
      if (rv != SCARD_S_SUCCESS)
        throw CommandError(ErrService, "The PC/SC service is not reachable " DULMO_PCSC_SERVICE_HINT
                                       ": " +
                                           PcscErrorText(rv));
    }
    const LONG rv = Checked(FCard.Connect(FContext.Get(), reader, share, protocols));
    if (IsServiceLost(rv) && attempt == 0)
      continue; // the context of a pcscd that was restarted: once more with a new one
    if (rv == SCARD_E_SHARING_VIOLATION)
      throw CommandError(ErrPcsc, "Connecting to the card in " + Quoted(reader) +
                                      ": another application holds it exclusively (" +
                                      PcscErrorText(rv) + ")");
    if (rv == SCARD_E_NO_SMARTCARD || rv == SCARD_W_REMOVED_CARD)
      throw CommandError(ErrCard, "No card in " + Quoted(reader));
    if (rv != SCARD_S_SUCCESS)
      Fail(ErrPcsc, "Connecting to the card in " + Quoted(reader), rv);
    break;
  }
  FReader = reader;
  FShare = share;
  FProtocols = protocols;
  FInTransaction = false;
  Publish();
}

void CardConnection::Drop(DWORD disposition) {
  // Remembered before the disconnect, so that dropping nothing does not count as a change in
  // FChanges.
  const bool was = FCard.Valid();
  if (FInTransaction && was)
    SCardEndTransaction(FCard.Get(), SCARD_LEAVE_CARD);
  FInTransaction = false;
  FCard.Disconnect(disposition);
  FReader.clear();
  Publish(was);
}

Bytes CardConnection::Transmit(const Bytes& command) {
  // Copied because Drop and Forget clear FReader before the error text is built.
  const std::string reader = FReader;
  for (int attempt = 0;; ++attempt) {
    // Chosen anew in each round, since a reconnect may have settled on another protocol. The
    // length below is also set again, because SCardTransmit overwrites it.
    const SCARD_IO_REQUEST* pci = FCard.Protocol() == SCARD_PROTOCOL_T0   ? SCARD_PCI_T0
                                  : FCard.Protocol() == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1
                                                                          : SCARD_PCI_RAW;
    DWORD length = static_cast<DWORD>(FResponse.size());
    const LONG rv =
        Checked(SCardTransmit(FCard.Get(), pci, command.data(), static_cast<DWORD>(command.size()),
                              nullptr, FResponse.data(), &length));
    if (rv == SCARD_S_SUCCESS && length == 0)
      throw CommandError(ErrCard, "The card in " + Quoted(reader) +
                                      " gave no answer to the APDU (not even a status word)");
    if (rv == SCARD_S_SUCCESS)
      return Bytes(FResponse.begin(), FResponse.begin() + static_cast<std::ptrdiff_t>(length));
    // Done once only: a second reset during the repeated exchange is reported as an error.
    if (rv == SCARD_W_RESET_CARD && attempt == 0) {
      // Someone else reset the card: take up the new session and send again.
      DWORD active = 0;
      if (SCardReconnect(FCard.Get(), FShare, FProtocols, SCARD_LEAVE_CARD, &active) ==
          SCARD_S_SUCCESS) {
        FCard.SetProtocol(active);
        FInTransaction = false;
        Publish();
        continue;
      }
    }
    if (rv == SCARD_W_REMOVED_CARD || rv == SCARD_E_NO_SMARTCARD || rv == SCARD_W_UNPOWERED_CARD ||
        rv == SCARD_W_UNRESPONSIVE_CARD || rv == SCARD_E_READER_UNAVAILABLE ||
        rv == SCARD_E_NOT_TRANSACTED) {
      Drop(SCARD_LEAVE_CARD);
      throw CommandError(ErrCard, "Sending the APDU to " + Quoted(reader) +
                                      ": the card or the reader went away during the "
                                      "exchange: " +
                                      PcscErrorText(rv));
    }
    Fail(ErrPcsc, "Sending the APDU to " + Quoted(reader), rv);
  }
}

// Resets by reconnecting with the share mode and protocols of the last Connect. A transaction is
// ended first and not begun again, so a caller that needs one must start it anew.
void CardConnection::Reset(DWORD disposition) {
  const std::string reader = FReader;
  if (FInTransaction)
    SCardEndTransaction(FCard.Get(), SCARD_LEAVE_CARD);
  FInTransaction = false;
  DWORD active = 0;
  const LONG rv = Checked(SCardReconnect(FCard.Get(), FShare, FProtocols, disposition, &active));
  if (rv != SCARD_S_SUCCESS) {
    // After a lost service Checked has already forgotten everything; otherwise the failed
    // connection is dropped here.
    if (!IsServiceLost(rv))
      Drop(SCARD_LEAVE_CARD);
    Fail(ErrPcsc, "Resetting the card in " + Quoted(reader), rv);
  }
  FCard.SetProtocol(active);
  Publish();
}

void CardConnection::BeginTransaction() {
  // Transactions are not counted: after two calls a single EndTransaction ends it.
  if (FInTransaction)
    return;
  const LONG rv = Checked(SCardBeginTransaction(FCard.Get()));
  if (rv != SCARD_S_SUCCESS)
    Fail(ErrPcsc, "Beginning a transaction", rv);
  FInTransaction = true;
  Publish(false);
}

void CardConnection::EndTransaction() {
  const bool was = FInTransaction && FCard.Valid();
  // Cleared and published before the call, so the status no longer shows a lock even if ending it
  // fails.
  FInTransaction = false;
  Publish(false);
  if (!was)
    return;
  const LONG rv = Checked(SCardEndTransaction(FCard.Get(), SCARD_LEAVE_CARD));
  // A card that went away ended the transaction by itself.
  if (rv != SCARD_S_SUCCESS && rv != SCARD_W_REMOVED_CARD && rv != SCARD_W_RESET_CARD &&
      !IsServiceLost(rv))
    Fail(ErrPcsc, "Ending the transaction", rv);
}

// Asks for the current clock, then for the default one, and gives the first usable value in kHz,
// or 0 if neither is.
uint32_t CardConnection::ReadClock() {
  for (const DWORD attribute : {DWORD{SCARD_ATTR_CURRENT_CLK}, DWORD{SCARD_ATTR_DEFAULT_CLK}}) {
    BYTE value[8] = {};
    DWORD length = sizeof value;
    if (Checked(SCardGetAttrib(FCard.Get(), attribute, value, &length)) != SCARD_S_SUCCESS ||
        length < 1 || length > 4)
      continue;
    uint32_t kHz = 0;
    // The highest byte goes in first: A0 0F 00 00 gives 0x0FA0, which is 4000 kHz. Testing before
    // the decrement lets the unsigned index stop after 0.
    for (DWORD i = length; i-- > 0;) // little-endian
      kHz = kHz << 8 | value[i];
    if (kHz > 0)
      return kHz;
  }
  return 0;
}

} // namespace pcsc
