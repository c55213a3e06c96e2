// The PC/SC API as pcsc-lite's client library exports it (libpcsclite.so.1),
// every function and the three PCI structures, each call made by
// capture/Run.h.
#include "capture/CallsCard.h"

#include <winscard.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#define CAPTURE_EXPORT extern "C" __attribute__((visibility("default")))

CAPTURE_EXPORT const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0,
                                                        sizeof(SCARD_IO_REQUEST)};
CAPTURE_EXPORT const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1,
                                                        sizeof(SCARD_IO_REQUEST)};
CAPTURE_EXPORT const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW,
                                                         sizeof(SCARD_IO_REQUEST)};

namespace capture {

namespace {

struct PcscLite {
  using Long = LONG;
  using Dword = DWORD;
  using Context = SCARDCONTEXT;
  using Handle = SCARDHANDLE;
  using Char = char;
  using ReaderState = SCARD_READERSTATE;
  using IoRequest = SCARD_IO_REQUEST;
  static constexpr Dword AutoAllocate = SCARD_AUTOALLOCATE;
  static constexpr std::string_view Suffix = "";

  static std::string Utf8(const char* text, std::size_t count) { return std::string(text, count); }
  static std::string Native(const std::string& utf8) { return utf8; }
  static const IoRequest* RealPci(const IoRequest* pci) {
    return SystemPci(pci, &g_rgSCardT0Pci, &g_rgSCardT1Pci, &g_rgSCardRawPci);
  }
};

using A = PcscLite;

// Our own text for a code that the replayed program never had explained.
const char* OwnText(LONG code) {
  static std::mutex lock;
  static std::unordered_map<uint32_t, std::string> texts;
  const auto key = static_cast<uint32_t>(code);
  const std::lock_guard<std::mutex> guard(lock);
  auto known = texts.find(key);
  if (known == texts.end()) {
    const char* name = recording::ResultName(key, recording::PcscSystem::Linux);
    char text[80];
    std::snprintf(text, sizeof text, "%s (0x%08X)", name != nullptr ? name : "PC/SC error",
                  static_cast<unsigned>(key));
    known = texts.emplace(key, text).first;
  }
  return known->second.c_str();
}

} // namespace

} // namespace capture

using namespace capture;

CAPTURE_EXPORT LONG SCardEstablishContext(DWORD dwScope, LPCVOID pvReserved1, LPCVOID pvReserved2,
                                          LPSCARDCONTEXT phContext) {
  EstablishContext<A> call{dwScope, pvReserved1, pvReserved2, phContext};
  return Run(call);
}

CAPTURE_EXPORT LONG SCardReleaseContext(SCARDCONTEXT hContext) {
  OnContext<A, ReleaseContextName> call{hContext};
  return Run(call);
}

CAPTURE_EXPORT LONG SCardIsValidContext(SCARDCONTEXT hContext) {
  OnContext<A, IsValidContextName> call{hContext};
  return Run(call);
}

CAPTURE_EXPORT LONG SCardCancel(SCARDCONTEXT hContext) {
  OnContext<A, CancelName> call{hContext};
  return Run(call);
}

CAPTURE_EXPORT LONG SCardListReaderGroups(SCARDCONTEXT hContext, LPSTR mszGroups,
                                          LPDWORD pcchGroups) {
  ListReaderGroups<A> call(hContext, mszGroups, pcchGroups);
  return Run(call);
}

CAPTURE_EXPORT LONG SCardListReaders(SCARDCONTEXT hContext, LPCSTR mszGroups, LPSTR mszReaders,
                                     LPDWORD pcchReaders) {
  ListReaders<A> call(hContext, mszGroups, mszReaders, pcchReaders);
  return Run(call);
}

CAPTURE_EXPORT LONG SCardFreeMemory(SCARDCONTEXT hContext, LPCVOID pvMem) {
  FreeMemory<A> call{hContext, pvMem};
  return Run(call);
}

CAPTURE_EXPORT LONG SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout,
                                         SCARD_READERSTATE* rgReaderStates, DWORD cReaders) {
  GetStatusChange<A> call{hContext, dwTimeout, rgReaderStates, cReaders};
  return Run(call);
}

CAPTURE_EXPORT LONG SCardConnect(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                                 DWORD dwPreferredProtocols, LPSCARDHANDLE phCard,
                                 LPDWORD pdwActiveProtocol) {
  Connect<A> call{hContext, szReader, dwShareMode, dwPreferredProtocols, phCard, pdwActiveProtocol};
  return Run(call);
}

CAPTURE_EXPORT LONG SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols,
                                   DWORD dwInitialization, LPDWORD pdwActiveProtocol) {
  Reconnect<A> call{hCard, dwShareMode, dwPreferredProtocols, dwInitialization, pdwActiveProtocol};
  return Run(call);
}

CAPTURE_EXPORT LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
  OnCard<A, DisconnectName> call{hCard, dwDisposition};
  return Run(call);
}

CAPTURE_EXPORT LONG SCardBeginTransaction(SCARDHANDLE hCard) {
  BeginTransaction<A> call{hCard};
  return Run(call);
}

CAPTURE_EXPORT LONG SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) {
  OnCard<A, EndTransactionName> call{hCard, dwDisposition};
  return Run(call);
}

CAPTURE_EXPORT LONG SCardStatus(SCARDHANDLE hCard, LPSTR szReaderName, LPDWORD pcchReaderLen,
                                LPDWORD pdwState, LPDWORD pdwProtocol, LPBYTE pbAtr,
                                LPDWORD pcbAtrLen) {
  Status<A> call(hCard, szReaderName, pcchReaderLen, pdwState, pdwProtocol, pbAtr, pcbAtrLen);
  return Run(call);
}

CAPTURE_EXPORT LONG SCardControl(SCARDHANDLE hCard, DWORD dwControlCode, LPCVOID pbSendBuffer,
                                 DWORD cbSendLength, LPVOID pbRecvBuffer, DWORD cbRecvLength,
                                 LPDWORD lpBytesReturned) {
  Control<A> call{hCard,        dwControlCode, pbSendBuffer,   cbSendLength,
                  pbRecvBuffer, cbRecvLength,  lpBytesReturned};
  return Run(call);
}

CAPTURE_EXPORT LONG SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci,
                                  LPCBYTE pbSendBuffer, DWORD cbSendLength,
                                  SCARD_IO_REQUEST* pioRecvPci, LPBYTE pbRecvBuffer,
                                  LPDWORD pcbRecvLength) {
  Transmit<A> call(hCard, pioSendPci, pbSendBuffer, cbSendLength, pioRecvPci, pbRecvBuffer,
                   pcbRecvLength);
  return Run(call);
}

CAPTURE_EXPORT LONG SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPBYTE pbAttr,
                                   LPDWORD pcbAttrLen) {
  GetAttrib<A> call(hCard, dwAttrId, pbAttr, pcbAttrLen);
  return Run(call);
}

CAPTURE_EXPORT LONG SCardSetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPCBYTE pbAttr,
                                   DWORD cbAttrLen) {
  SetAttrib<A> call{hCard, dwAttrId, pbAttr, cbAttrLen};
  return Run(call);
}

// Not a call to the service: the text of a code, from the system's library
// (and written to the capture), or in a replay as it was recorded.
CAPTURE_EXPORT const char* pcsc_stringify_error(const LONG pcscError) {
  Session& session = Session::Get();
  if (session.Which() == Mode::Replay) {
    const std::string* text = session.RecordedText(static_cast<uint32_t>(pcscError));
    try {
      return text != nullptr ? text->c_str() : OwnText(pcscError);
    } catch (...) {
      return "PC/SC error";
    }
  }
  using Fn = const char* (*)(LONG);
  static const auto real = reinterpret_cast<Fn>(session.Real("pcsc_stringify_error"));
  if (real == nullptr) {
    try {
      return OwnText(pcscError);
    } catch (...) {
      return "PC/SC error";
    }
  }
  const Reentry reentry;
  if (session.Which() != Mode::Capture || reentry.Nested())
    return real(pcscError);
  PcscCall record;
  record.atUs = session.Now();
  const char* text = real(pcscError);
  record.tookUs = session.Now() - record.atUs;
  try {
    record.function = "pcsc_stringify_error";
    Fields in(record.in);
    in.Number(F::Error, static_cast<uint32_t>(pcscError));
    Fields out(record.out);
    if (text != nullptr)
      out.Text(F::Text, std::string(text, ::strnlen(text, MaxText)));
    else
      out.Null(F::Text);
    session.Record(record);
  } catch (...) {
    session.Problem("a call of pcsc_stringify_error could not be recorded (out of memory)");
  }
  return text;
}
