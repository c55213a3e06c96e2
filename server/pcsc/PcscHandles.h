// Owning wrappers for PC/SC handles.
#pragma once

#include "server/pcsc/Winscard.h"

#include <string>
#include <utility>

namespace pcsc {

// Owns at most one PC/SC context. Copying is off because two owners would release the same handle
// twice. FValid, not the handle's value, says whether there is one.
class Context {
public:
  Context() = default;
  ~Context() { Release(); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Gives up the old context first, so after a failure the object is empty rather than still
  // holding it.
  LONG Establish() {
    Release();
    SCARDCONTEXT handle = 0;
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle);
    if (rv == SCARD_S_SUCCESS) {
      FHandle = handle;
      FValid = true;
    }
    return rv;
  }
  void Release() {
    if (FValid)
      SCardReleaseContext(FHandle);
    FValid = false;
    FHandle = 0;
  }
  bool Valid() const { return FValid; }
  SCARDCONTEXT Get() const { return FHandle; }

private:
  SCARDCONTEXT FHandle = 0;
  bool FValid = false;
};

class CardHandle {
public:
  CardHandle() = default;
  ~CardHandle() { Disconnect(SCARD_LEAVE_CARD); }
  CardHandle(const CardHandle&) = delete;
  CardHandle& operator=(const CardHandle&) = delete;

  // An open connection is closed first with the card left as it is; if the new one fails, none is
  // left and Protocol() is 0.
  LONG Connect(SCARDCONTEXT context, const std::string& reader, DWORD share, DWORD protocols) {
    Disconnect(SCARD_LEAVE_CARD);
    SCARDHANDLE handle = 0;
    DWORD active = 0;
    const LONG rv = SCardConnect(context, reader.c_str(), share, protocols, &handle, &active);
    if (rv == SCARD_S_SUCCESS) {
      FHandle = handle;
      FProtocol = active;
      FValid = true;
    }
    return rv;
  }
  // Clears the members even when PC/SC reports an error, so the handle is never disconnected
  // twice; without a connection it returns success.
  LONG Disconnect(DWORD disposition) {
    LONG rv = SCARD_S_SUCCESS;
    if (FValid)
      rv = SCardDisconnect(FHandle, disposition);
    FValid = false;
    FHandle = 0;
    FProtocol = 0;
    return rv;
  }
  // Drops the handle without telling the daemon (it no longer knows it).
  void Forget() {
    FValid = false;
    FHandle = 0;
    FProtocol = 0;
  }
  bool Valid() const { return FValid; }
  SCARDHANDLE Get() const { return FHandle; }
  DWORD Protocol() const { return FProtocol; }
  void SetProtocol(DWORD protocol) { FProtocol = protocol; }

private:
  SCARDHANDLE FHandle = 0;
  DWORD FProtocol = 0;
  bool FValid = false;
};

} // namespace pcsc
