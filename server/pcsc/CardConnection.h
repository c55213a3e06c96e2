// A client's connection to one card: a PC/SC context of its own, so that an
// exchange that waits for the card holds up no other command of the client,
// the card handle, its transaction and the response buffer.
//
// The operations run under the connection's lock, taken with Hold (waits)
// or TryHold (does not). What the connection shows (Snapshot) is read
// without that lock, and others ask for the connection to be dropped with
// RequestDrop, which never waits either.
#pragma once

#include "server/pcsc/PcscCore.h"
#include "server/pcsc/PcscHandles.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace pcsc {

class CardConnection {
public:
  struct Status {
    std::string reader; // empty: not connected
    DWORD share = SCARD_SHARE_SHARED;
    DWORD protocol = 0;
    bool locked = false; // in a transaction
  };

  CardConnection();
  ~CardConnection();
  CardConnection(const CardConnection&) = delete;
  CardConnection& operator=(const CardConnection&) = delete;

  // The lock of the operations below. Both apply a drop asked for since.
  // TryHold gives a lock that owns nothing while an operation runs.
  std::unique_lock<std::mutex> Hold();
  std::unique_lock<std::mutex> TryHold();

  // Drops the connection if it is to the card in reader (any reader when
  // serviceLost: pcscd went away with every handle), at once when no
  // operation runs, else before the next one. Never call it while holding
  // the lock.
  void RequestDrop(const std::string& reader, bool serviceLost);
  // Withdraws a drop asked for that has not been applied yet, unless the
  // service was lost.
  void CancelDrop();

  Status Snapshot() const;
  // Counts the changes of the connection that the readers' states may
  // show: connected, let go, the card reset.
  uint64_t Changes() const { return FChanges; }

  // Holding the lock. Failures throw CommandError; one that says the PC/SC
  // service is gone (ErrService) has already dropped context and handle.
  bool Connected() const { return FCard.Valid(); }
  // Takes a new context first when the last one was lost.
  void Connect(const std::string& reader, DWORD share, DWORD protocols);
  void Drop(DWORD disposition);
  // The response APDU, SW1 SW2 included.
  Bytes Transmit(const Bytes& command);
  // Resets the card (SCARD_RESET_CARD: warm, SCARD_UNPOWER_CARD: cold);
  // the readers' states tell the new ATR.
  void Reset(DWORD disposition);
  void BeginTransaction();
  void EndTransaction();
  // The clock the reader gives the card, in kHz; 0 where the reader does
  // not tell.
  uint32_t ReadClock();

private:
  struct PendingDrop {
    bool wanted = false;
    bool serviceLost = false;
    std::string reader;
  };

  void ApplyPendingDrop();
  // pcscd is gone: handle and context are forgotten, not closed.
  void Forget();
  // Forgets everything when rv says the service is gone; gives rv.
  LONG Checked(LONG rv);
  // readersShow: a change that the readers' states may show (Changes).
  void Publish(bool readersShow = true);

  std::mutex FLock; // the operations
  Context FContext;
  CardHandle FCard;
  DWORD FShare = SCARD_SHARE_SHARED;
  DWORD FProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
  std::string FReader;
  bool FInTransaction = false;
  Bytes FResponse;

  mutable std::mutex FStatusLock; // only ever held briefly
  Status FStatus;
  PendingDrop FPending;
  std::atomic<uint64_t> FChanges{0};
};

} // namespace pcsc
