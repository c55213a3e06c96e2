/*
 * Ties a recorder to a card's session when the environment asks for it. FRecorder exists exactly
 * while a recording runs: Start sets it, and ReportFailure, Finish or Stop drops it, so the calls
 * after that do nothing.
 */
#include "core/SessionRecording.h"

#include "core/SameFile.h"
#include "platform/Classes.h"

#include <cstdlib>

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

} // namespace

std::string RefusedRecording() {
  const std::string file = Variable(RecordVariable);
  const std::string scenario = Variable(ScenarioVariable);
  // An unset variable reads as an empty name, which SameFile matches with nothing, so both must be
  // set for a refusal.
  if (!SameFile(file, scenario))
    return {};
  return std::string(RecordVariable) + " " + file + " is the file that " + ScenarioVariable +
         " names: recording there would empty it before it is read";
}

TSessionRecording::~TSessionRecording() {
  Stop();
}

void TSessionRecording::Start(TSmartCard& card, const std::string& tool) {
  const std::string file = Variable(RecordVariable);
  if (file.empty())
    return;
  auto recorder = std::make_unique<TRecorder>();
  std::string error;
  if (!recorder->Open(file, error))
    throw Exception(std::string(RecordVariable) + ": " + error);
  recorder->Start(card, tool);
  // Kept once Open and Start are through; an exception before this leaves no recording behind.
  FRecorder = std::move(recorder);
}

void TSessionRecording::ReportFailure() {
  std::string error;
  if (!FRecorder || !FRecorder->Failed(error))
    return;
  // Dropped before the throw, so the next call finds no recorder and does not raise the failure
  // again.
  FRecorder.reset();
  FFailed = true;
  throw Exception(error + " (recording stopped)");
}

void TSessionRecording::Finish() {
  if (!FRecorder)
    return;
  std::string error;
  const bool written = FRecorder->Finish(error);
  FRecorder.reset();
  if (written)
    return;
  FFailed = true;
  throw Exception(error);
}

void TSessionRecording::Stop() {
  if (!FRecorder)
    return;
  std::string error;
  // The text is lost here, but Failed() still tells of it.
  if (!FRecorder->Finish(error))
    FFailed = true;
  FRecorder.reset();
}
