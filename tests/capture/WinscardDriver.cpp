// A Windows PC/SC program for the capture's tests: calls in both forms of
// the API, and some of winscard.dll's own functions, printing each result.
// Only functions that Wine's winscard.dll has (it aborts the program on the
// others: SCardGetStatusChange, SCardConnect, SCardTransmit ...).
#include <windows.h>

#include <winscard.h>

#include <cstdio>

namespace {

void Print(const char* what, LONG rv) {
  std::printf("%s: 0x%08lX\n", what, static_cast<unsigned long>(rv));
}

} // namespace

int main() {
  SCARDCONTEXT context = 0;
  Print("establish", SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context));
  Print("valid", SCardIsValidContext(context));
  DWORD length = 0;
  Print("list A", SCardListReadersA(context, nullptr, nullptr, &length));
  wchar_t* readers = nullptr;
  length = SCARD_AUTOALLOCATE;
  Print("list W", SCardListReadersW(context, L"SCard$DefaultReaders\0",
                                    reinterpret_cast<wchar_t*>(&readers), &length));
  char names[64];
  DWORD namesLength = sizeof names;
  DWORD state = 0;
  DWORD protocol = 0;
  BYTE atr[36];
  DWORD atrLength = sizeof atr;
  Print("status A", SCardStatusA(0, names, &namesLength, &state, &protocol, atr, &atrLength));
  Print("status W", SCardStatusW(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  Print("cancel", SCardCancel(context));
  HANDLE started = SCardAccessStartedEvent();
  std::printf("started event: %s\n", started != nullptr ? "a handle" : "none");
  if (started != nullptr)
    SCardReleaseStartedEvent();
  char cards[256];
  DWORD cardsLength = sizeof cards;
  Print("list cards A", SCardListCardsA(context, nullptr, nullptr, 0, cards, &cardsLength));
  Print("release", SCardReleaseContext(context));
  return 0;
}
