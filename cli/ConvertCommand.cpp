// dulmo convert: reads the source, converts it and writes the result to a
// file or to standard output. Needs no card server.
#include "cli/ConvertCommand.h"

#include "cli/Convert.h"
#include "cli/Output.h"
#include "cli/Show.h"
#include "cli/System.h"

#include <cstdio>

namespace {

// The most convert reads of one file.
constexpr std::size_t MaxSourceBytes = 64 * 1024 * 1024;

// Returns the code it is given, so that a caller can report and leave in one statement.
int Fail(const std::string& message, int code) {
  PrintError(ShowUserText(message));
  return code;
}

} // namespace

// Reads the whole source, turns it into steps (by way of a recording where the format has replies
// and times), then writes the result. A from value not named below is read as .dls and such a to
// value means dump, so both must be checked before the call.
int ConvertAction(const TConvertCommand& command, const TSignalWatch* signals) {
  std::string text;
  const TReadResult read = ReadWholeFile(command.file, MaxSourceBytes, signals, text);
  switch (read.end) {
  case TReadResult::TEnd::Done:
    break;
  case TReadResult::TEnd::Failed:
    return Fail(read.error, ExitUsage);
  case TReadResult::TEnd::TooLong:
    return Fail("cannot read " + command.file + ": longer than " + std::to_string(MaxSourceBytes) +
                    " bytes",
                ExitUsage);
  case TReadResult::TEnd::Interrupted:
    return ExitFailed; // the caller ends with the signal's code
  }
  // The name stands before line numbers in messages and in the "Converted from" comment.
  const std::string name = command.file == "-" ? "<stdin>" : command.file;
  std::string error;
  recording::Recording recorded;
  // Tells whether recorded was filled: WriteDump works from the recording, not from steps.
  bool haveRecording = false;
  std::vector<TConvStep> steps;
  if (command.from == "recording") {
    if (!recording::ParseRecording(text, name, recorded, error))
      return Fail(error, ExitUsage);
    haveRecording = true;
  } else if (command.from == "dump") {
    if (!ImportDump(text, name, recorded, error))
      return Fail(error, ExitUsage);
    haveRecording = true;
  } else if (command.from == "scriptor") {
    if (!ImportScriptor(text, name, steps, error))
      return Fail(error, ExitUsage);
  } else if (!ImportDls(std::move(text), name, steps, error)) {
    return Fail(error, ExitUsage);
  }
  if (haveRecording)
    steps = StepsFromRecording(recorded, name);

  std::string out;
  if (command.to == "dls") {
    out = WriteDls(steps, command.options);
  } else if (command.to == "scriptor") {
    // The source was read correctly but the target format cannot hold it, hence ExitFailed and not
    // ExitUsage.
    if (!WriteScriptor(steps, out, error))
      return Fail(error, ExitFailed);
  } else {
    if (!haveRecording)
      return Fail("--to dump needs a recording or a .dump to convert (the replies come from "
                  "there), not a " +
                      command.from + " script",
                  ExitUsage);
    out = WriteDump(recorded, command.generator);
  }

  // The output file is opened only after the conversion has succeeded, so a bad source leaves an
  // existing file untouched.
  if (command.output.empty() || command.output == "-") {
    std::fwrite(out.data(), 1, out.size(), stdout);
    return ExitOk;
  }
  if (!WriteWholeFile(command.output, out, error))
    return Fail("cannot write " + command.output + ": " + error, ExitFailed);
  return ExitOk;
}
