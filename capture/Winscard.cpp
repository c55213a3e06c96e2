// The PC/SC API of pcsc-lite as Windows' winscard.dll exports it, in its
// ANSI and wide forms, and the three PCI structures; each call made by
// capture/Run.h. winscard.dll's other functions are passed on by
// capture/WinscardForward.cpp.
#define WINSCARDAPI
#define WINSCARDDATA
#include "capture/CallsCard.h"
#include "capture/Wide.h"

#include <windows.h>

#include <winscard.h>

#include <cstring>
#include <cwchar>

extern "C" const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
extern "C" const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
extern "C" const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

namespace capture {

namespace {

// What both forms share.
struct Winscard {
  using Long = LONG;
  using Dword = DWORD;
  using Context = SCARDCONTEXT;
  using Handle = SCARDHANDLE;
  using IoRequest = SCARD_IO_REQUEST;
  static constexpr Dword AutoAllocate = SCARD_AUTOALLOCATE;

  static const IoRequest* RealPci(const IoRequest* pci) {
    return SystemPci(pci, &g_rgSCardT0Pci, &g_rgSCardT1Pci, &g_rgSCardRawPci);
  }
};

struct Ansi : Winscard {
  using Char = char;
  using ReaderState = SCARD_READERSTATEA;
  static constexpr std::string_view Suffix = "A";
  static std::string Utf8(const char* text, std::size_t count) { return std::string(text, count); }
  static std::string Native(const std::string& utf8) { return utf8; }
};

struct WideForm : Winscard {
  using Char = wchar_t;
  using ReaderState = SCARD_READERSTATEW;
  static constexpr std::string_view Suffix = "W";
  static std::string Utf8(const wchar_t* text, std::size_t count) {
    return Utf8FromUtf16(text, count);
  }
  static std::wstring Native(const std::string& utf8) { return Utf16FromUtf8(utf8); }
};

} // namespace

} // namespace capture

using namespace capture;

extern "C" {

LONG WINAPI SCardEstablishContext(DWORD dwScope, LPCVOID pvReserved1, LPCVOID pvReserved2,
                                  LPSCARDCONTEXT phContext) {
  EstablishContext<Ansi> call{dwScope, pvReserved1, pvReserved2, phContext};
  return Run(call);
}

LONG WINAPI SCardReleaseContext(SCARDCONTEXT hContext) {
  OnContext<Ansi, ReleaseContextName> call{hContext};
  return Run(call);
}

LONG WINAPI SCardIsValidContext(SCARDCONTEXT hContext) {
  OnContext<Ansi, IsValidContextName> call{hContext};
  return Run(call);
}

LONG WINAPI SCardCancel(SCARDCONTEXT hContext) {
  OnContext<Ansi, CancelName> call{hContext};
  return Run(call);
}

LONG WINAPI SCardListReaderGroupsA(SCARDCONTEXT hContext, LPSTR mszGroups, LPDWORD pcchGroups) {
  ListReaderGroups<Ansi> call(hContext, mszGroups, pcchGroups);
  return Run(call);
}

LONG WINAPI SCardListReaderGroupsW(SCARDCONTEXT hContext, LPWSTR mszGroups, LPDWORD pcchGroups) {
  ListReaderGroups<WideForm> call(hContext, mszGroups, pcchGroups);
  return Run(call);
}

LONG WINAPI SCardListReadersA(SCARDCONTEXT hContext, LPCSTR mszGroups, LPSTR mszReaders,
                              LPDWORD pcchReaders) {
  ListReaders<Ansi> call(hContext, mszGroups, mszReaders, pcchReaders);
  return Run(call);
}

LONG WINAPI SCardListReadersW(SCARDCONTEXT hContext, LPCWSTR mszGroups, LPWSTR mszReaders,
                              LPDWORD pcchReaders) {
  ListReaders<WideForm> call(hContext, mszGroups, mszReaders, pcchReaders);
  return Run(call);
}

LONG WINAPI SCardFreeMemory(SCARDCONTEXT hContext, LPCVOID pvMem) {
  FreeMemory<Ansi> call{hContext, pvMem};
  return Run(call);
}

LONG WINAPI SCardGetStatusChangeA(SCARDCONTEXT hContext, DWORD dwTimeout,
                                  LPSCARD_READERSTATEA rgReaderStates, DWORD cReaders) {
  GetStatusChange<Ansi> call{hContext, dwTimeout, rgReaderStates, cReaders};
  return Run(call);
}

LONG WINAPI SCardGetStatusChangeW(SCARDCONTEXT hContext, DWORD dwTimeout,
                                  LPSCARD_READERSTATEW rgReaderStates, DWORD cReaders) {
  GetStatusChange<WideForm> call{hContext, dwTimeout, rgReaderStates, cReaders};
  return Run(call);
}

LONG WINAPI SCardConnectA(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                          DWORD dwPreferredProtocols, LPSCARDHANDLE phCard,
                          LPDWORD pdwActiveProtocol) {
  Connect<Ansi> call{hContext, szReader,         dwShareMode, dwPreferredProtocols,
                     phCard,   pdwActiveProtocol};
  return Run(call);
}

LONG WINAPI SCardConnectW(SCARDCONTEXT hContext, LPCWSTR szReader, DWORD dwShareMode,
                          DWORD dwPreferredProtocols, LPSCARDHANDLE phCard,
                          LPDWORD pdwActiveProtocol) {
  Connect<WideForm> call{hContext, szReader,         dwShareMode, dwPreferredProtocols,
                         phCard,   pdwActiveProtocol};
  return Run(call);
}

LONG WINAPI SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols,
                           DWORD dwInitialization, LPDWORD pdwActiveProtocol) {
  Reconnect<Ansi> call{hCard, dwShareMode, dwPreferredProtocols, dwInitialization,
                       pdwActiveProtocol};
  return Run(call);
}

LONG WINAPI SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
  OnCard<Ansi, DisconnectName> call{hCard, dwDisposition};
  return Run(call);
}

LONG WINAPI SCardBeginTransaction(SCARDHANDLE hCard) {
  BeginTransaction<Ansi> call{hCard};
  return Run(call);
}

LONG WINAPI SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) {
  OnCard<Ansi, EndTransactionName> call{hCard, dwDisposition};
  return Run(call);
}

LONG WINAPI SCardStatusA(SCARDHANDLE hCard, LPSTR mszReaderNames, LPDWORD pcchReaderLen,
                         LPDWORD pdwState, LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) {
  Status<Ansi> call(hCard, mszReaderNames, pcchReaderLen, pdwState, pdwProtocol, pbAtr, pcbAtrLen);
  return Run(call);
}

LONG WINAPI SCardStatusW(SCARDHANDLE hCard, LPWSTR mszReaderNames, LPDWORD pcchReaderLen,
                         LPDWORD pdwState, LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) {
  Status<WideForm> call(hCard, mszReaderNames, pcchReaderLen, pdwState, pdwProtocol, pbAtr,
                        pcbAtrLen);
  return Run(call);
}

LONG WINAPI SCardControl(SCARDHANDLE hCard, DWORD dwControlCode, LPCVOID lpInBuffer,
                         DWORD cbInBufferSize, LPVOID lpOutBuffer, DWORD cbOutBufferSize,
                         LPDWORD lpBytesReturned) {
  Control<Ansi> call{hCard,       dwControlCode,   lpInBuffer,     cbInBufferSize,
                     lpOutBuffer, cbOutBufferSize, lpBytesReturned};
  return Run(call);
}

LONG WINAPI SCardTransmit(SCARDHANDLE hCard, LPCSCARD_IO_REQUEST pioSendPci, LPCBYTE pbSendBuffer,
                          DWORD cbSendLength, LPSCARD_IO_REQUEST pioRecvPci, LPBYTE pbRecvBuffer,
                          LPDWORD pcbRecvLength) {
  Transmit<Ansi> call(hCard, pioSendPci, pbSendBuffer, cbSendLength, pioRecvPci, pbRecvBuffer,
                      pcbRecvLength);
  return Run(call);
}

LONG WINAPI SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPBYTE pbAttr, LPDWORD pcbAttrLen) {
  GetAttrib<Ansi> call(hCard, dwAttrId, pbAttr, pcbAttrLen);
  return Run(call);
}

LONG WINAPI SCardSetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPCBYTE pbAttr, DWORD cbAttrLen) {
  SetAttrib<Ansi> call{hCard, dwAttrId, pbAttr, cbAttrLen};
  return Run(call);
}

} // extern "C"
