#include "core/Exchange.h"

#include "component/DulmoC32.h"
#include "core/Recorder.h"
#include "textconv/TextLines.h"

#include <algorithm>
#include <exception>

TExchange::TExchange() : FBuffer(CommandTransferSize + TSmartCard::LibrarySlack, 0) {}

TOutcome TExchange::Send(TSmartCard& card, const std::string& command, int32_t requestLength) {
  TOutcome outcome;
  requestLength = std::clamp<int32_t>(requestLength, 0, CommandTransferSize);
  // The reply is written over the request: a recording keeps a copy.
  TRecorder* const recorder = RecorderOf(card);
  std::vector<uint8_t> request;
  if (recorder != nullptr)
    request.assign(FBuffer.begin(), FBuffer.begin() + requestLength);
  outcome.start = std::chrono::steady_clock::now();
  if (recorder != nullptr)
    recorder->Sending(command, request.data(), request.size(), outcome.start);
  try {
    const int32_t length = card.ExecCommand(command, FBuffer.data(), requestLength, FBuffer.data(),
                                            CommandTransferSize);
    outcome.length = static_cast<std::size_t>(std::clamp<int32_t>(length, 0, CommandTransferSize));
  } catch (const Exception& e) {
    outcome.failed = true;
    outcome.code = card.LastResult() > 0 ? card.LastResult() : 0;
    outcome.errorText = e.Message();
    outcome.error = std::current_exception();
  } catch (...) {
    // The library let an exception of its own out: the call failed, with
    // no code from the server.
    outcome.failed = true;
    outcome.errorText = LibraryExceptionText();
    outcome.error = std::current_exception();
  }
  outcome.end = std::chrono::steady_clock::now();
  outcome.bytes = FBuffer.data();
  if (recorder != nullptr)
    recorder->Command(command, request.data(), request.size(), outcome);
  return outcome;
}

TOutcome TExchange::Send(TSmartCard& card, const std::string& command,
                         const std::vector<uint8_t>& request) {
  const auto length = std::min<std::size_t>(request.size(), CommandTransferSize);
  std::copy_n(request.begin(), length, FBuffer.begin());
  return Send(card, command, static_cast<int32_t>(length));
}

std::string LibraryExceptionText() {
  try {
    // Raises the exception being handled once more so that its type can be told apart; outside a
    // handler this would end the program.
    throw;
  } catch (const std::exception& e) {
    return "the card-server library raised an exception: " + Utf8ToLatin1(e.what());
  } catch (...) {
    return "the card-server library raised an exception that carries no text";
  }
}
