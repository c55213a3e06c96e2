// The plain PC/SC side of the benchmarks on the virtual stack: the stack
// script that tests/server/pcsc/run_with_stack.sh names, the virtual card it
// starts, and a shared connection to that card for SCardTransmit.
#pragma once

#include <winscard.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace pcscbench {

constexpr int SkipCode = 77;
inline const char* const Reader = "Virtual PCD 00 00";
// SELECT of the MF, which the virtual card answers with 90 00.
inline constexpr uint8_t Select[] = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};

// Runs the stack script ($DULMO_PCSC_STACK) with args; false without one or
// when it fails.
inline bool Stack(const std::string& args) {
  const char* script = std::getenv("DULMO_PCSC_STACK");
  return script != nullptr && std::system((std::string(script) + " " + args).c_str()) == 0;
}

// A context and a shared connection to the card in Reader, waiting up to
// ten seconds for the card; ok tells whether it is connected.
struct TPlainCard {
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  bool ok = false;
  TPlainCard() {
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
      return;
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!ok && Clock::now() < until) {
      ok = SCardConnect(context, Reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                        &card, &protocol) == SCARD_S_SUCCESS;
      if (!ok)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~TPlainCard() {
    if (ok)
      SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (context != 0)
      SCardReleaseContext(context);
  }
  TPlainCard(const TPlainCard&) = delete;
  TPlainCard& operator=(const TPlainCard&) = delete;
  // Sends one SELECT; true when it is answered 90 00.
  bool Send() {
    uint8_t response[258];
    DWORD length = sizeof response;
    const auto* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    return SCardTransmit(card, pci, Select, sizeof Select, nullptr, response, &length) ==
               SCARD_S_SUCCESS &&
           length == 2 && response[0] == 0x90;
  }
};

// Starts the virtual card, connects to it and returns run(card); SkipCode,
// with a line saying why, when the program was not started through
// run_with_stack.sh or no card answers. The card is stopped again in any
// case, after the connection is closed.
template <class F> int RunWithCard(F run) {
  const int rc = [&run] {
    if (std::getenv("DULMO_PCSC_STACK") == nullptr) {
      std::printf("SKIPPED: start through tests/server/pcsc/run_with_stack.sh\n");
      return SkipCode;
    }
    if (!Stack("vicc-start 0")) {
      std::printf("SKIPPED: vicc did not start\n");
      return SkipCode;
    }
    TPlainCard plain;
    if (!plain.ok) {
      std::printf("SKIPPED: no card in \"%s\"\n", Reader);
      return SkipCode;
    }
    return run(plain);
  }();
  Stack("vicc-stop 0");
  return rc;
}

} // namespace pcscbench
