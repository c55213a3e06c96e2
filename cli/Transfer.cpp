#include "cli/Transfer.h"

#include "cli/Script.h"
#include "cli/Show.h"
#include "component/DulmoC32.h"
#include "textconv/TextLines.h"

#include <algorithm>
#include <exception>

namespace {

// A request fills the buffer at most.
constexpr int32_t TransferSize = static_cast<int32_t>(ScriptMaxRequest);
// Room behind the buffer for a library that writes past the capacity it
// was given.
constexpr std::size_t LibrarySlack = 4096;

} // namespace

TTransfer::TTransfer() : FBuffer(TransferSize + LibrarySlack, 0) {}

TSent TTransfer::Send(TSmartCard& card, const std::string& command,
                      const std::vector<uint8_t>& request) {
  TSent sent;
  TOutcome& outcome = sent.outcome;
  std::copy(request.begin(), request.end(), FBuffer.begin());
  sent.start = std::chrono::steady_clock::now();
  try {
    outcome.length = static_cast<std::size_t>(card.ExecCommand(command, FBuffer.data(),
                                                               static_cast<int32_t>(request.size()),
                                                               FBuffer.data(), TransferSize));
  } catch (const Exception& e) {
    outcome.failed = true;
    outcome.code = card.LastResult() > 0 ? card.LastResult() : 0;
    outcome.errorText = e.Message();
  } catch (...) {
    // The library let an exception of its own out: the call failed, with
    // no code from the server.
    outcome.failed = true;
    outcome.errorText = LibraryExceptionText();
  }
  sent.end = std::chrono::steady_clock::now();
  outcome.bytes = FBuffer.data();
  return sent;
}

std::string LibraryExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return "the card-server library raised an exception: " + Utf8ToLatin1(e.what());
  } catch (...) {
    return "the card-server library raised an exception that carries no text";
  }
}

std::string ServerErrorLine(int32_t code, const std::string& message) {
  return "error" + (code > 0 ? " " + std::to_string(code) : std::string()) + ": " +
         ShowServerText(message);
}
