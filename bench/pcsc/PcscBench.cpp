// 1,000 SELECT APDUs on one virtual card, sent three ways in one run:
// through TSmartCard::ExecCommand and the PC/SC DULMO32.DLL, by plain
// SCardTransmit calls, and by scriptor (pcsc-tools). The first two are
// interleaved in rounds so that drift of the card emulator hits both alike.
// Run through tests/server/pcsc/run_with_stack.sh, which starts pcscd with vpcd.
#include "bench/pcsc/PlainCard.h"
#include "component/DulmoC32.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace pcscbench;
using Clock = std::chrono::steady_clock;
constexpr int Total = 1000;
constexpr int Rounds = 10;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int Run(TPlainCard& plain) {
  if (chdir(DULMO_PCSC_DIR) != 0)
    return 1;
  TSmartCard sc(nullptr);
  sc.SetActive(true);
  std::vector<uint8_t> buffer(32000);
  const auto viaLibrary = [&] {
    std::copy(std::begin(Select), std::end(Select), buffer.begin());
    const int32_t n = sc.ExecCommand("Card,Apdu,", buffer.data(), sizeof Select, buffer.data(),
                                     static_cast<int32_t>(buffer.size()));
    return n == 2 && buffer[0] == 0x90;
  };

  for (int i = 0; i < 50; ++i) // warm up both ways
    if (!viaLibrary() || !plain.Send()) {
      std::printf("SELECT failed during warm-up\n");
      return 1;
    }
  PumpMessages(1000);

  Clock::duration library{};
  Clock::duration direct{};
  const auto block = [](const auto& send, Clock::duration& sum) {
    const auto t0 = Clock::now();
    for (int i = 0; i < Total / Rounds; ++i)
      if (!send())
        return false;
    sum += Clock::now() - t0;
    return true;
  };
  const auto sendPlain = [&] { return plain.Send(); };
  for (int round = 0; round < Rounds; ++round) {
    // Each way goes first in half of the rounds.
    const bool ok = round % 2 == 0 ? block(sendPlain, direct) && block(viaLibrary, library)
                                   : block(viaLibrary, library) && block(sendPlain, direct);
    if (!ok) {
      std::printf("SELECT failed\n");
      return 1;
    }
    PumpMessages(1000);
  }

  // scriptor reads the APDUs from a file; one APDU alone gives its start-up.
  const std::string dir =
      std::getenv("DULMO_PCSC_STATE") ? std::getenv("DULMO_PCSC_STATE") : "/tmp";
  const std::string many = dir + "/bench-1000.apdu";
  const std::string one = dir + "/bench-1.apdu";
  {
    std::ofstream out(many);
    for (int i = 0; i < Total; ++i)
      out << "00 A4 00 0C 02 3F 00\n";
    std::ofstream(one) << "00 A4 00 0C 02 3F 00\n";
  }
  const auto runScriptor = [&](const std::string& file) {
    const auto t0 = Clock::now();
    const int rc = std::system(
        ("scriptor -r \"" + std::string(Reader) + "\" " + file + " >/dev/null 2>&1 </dev/null")
            .c_str());
    return rc == 0 ? Ms(Clock::now() - t0) : -1.0;
  };
  const double scriptorOne = runScriptor(one);
  const double scriptorMany = runScriptor(many);

  const double directMs = Ms(direct);
  const double libraryMs = Ms(library);
  std::printf(
      "%d SELECT APDUs (00 A4 00 0C 02 3F 00) on \"%s\", vicc card, %d interleaved rounds\n", Total,
      Reader, Rounds);
  std::printf("  plain SCardTransmit           %8.1f ms  %7.1f us/APDU  1.00x\n", directMs,
              directMs * 1000 / Total);
  std::printf("  TSmartCard::ExecCommand       %8.1f ms  %7.1f us/APDU  %.3fx\n", libraryMs,
              libraryMs * 1000 / Total, libraryMs / directMs);
  if (scriptorMany >= 0) {
    std::printf("  scriptor (whole run)          %8.1f ms  %7.1f us/APDU  %.3fx\n", scriptorMany,
                scriptorMany * 1000 / Total, scriptorMany / directMs);
    std::printf("  scriptor (less its start-up)  %8.1f ms  %7.1f us/APDU  %.3fx\n",
                scriptorMany - scriptorOne, (scriptorMany - scriptorOne) * 1000 / Total,
                (scriptorMany - scriptorOne) / directMs);
  } else {
    std::printf("  scriptor                      not run (pcsc-tools missing?)\n");
  }
  std::printf("ExecCommand / SCardTransmit = %.3f (goal: at most 1.1): %s\n", libraryMs / directMs,
              libraryMs / directMs <= 1.1 ? "met" : "NOT met");
  return 0;
}

} // namespace

int main() {
  return RunWithCard(Run);
}
