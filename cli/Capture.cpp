// dulmo capture: a program run with the capture's PC/SC client library in
// front of the system's, every call it makes written to a capture.
#include "cli/Command.h"

#include "cli/Files.h"
#include "cli/Output.h"
#include "cli/Process.h"
#include "cli/ProgramRun.h"
#include "script/Escape.h"

#include "recording/Capture.h"

#include <CLI/CLI.hpp>

namespace {

const char* const CaptureFooter =
    R"(The program runs as it would without dulmo, with the same readers, cards
and results: its PC/SC calls go to the system's library, and each call
(readers and their states, connections, APDUs with request, reply and
time, control codes, attributes, transactions, results with their codes)
is written to FILE. The program's exit code is dulmo's; dulmo adds 1 where
the capture is not complete. Put -- before the program.

Example:
  dulmo capture --record site.dlr -- scriptor select.txt
  dulmo replay site.dlr -- scriptor select.txt
  dulmo convert site.dlr --mask -o site.dls)";

// dulmo capture [--record FILE] [--library PATH] -- PROGRAM [ARGS...]
struct TCaptureOptions {
  std::string record = "capture.dlr";
  std::string library; // the system's PC/SC library; empty: as the loader finds it
  std::vector<std::string> program;
};

CLI::App* AddCapture(CLI::App& app, TCaptureOptions& command) {
  CLI::App* capture = app.add_subcommand(
      "capture", "Run a program and record every PC/SC call it makes (no card server needed)");
  capture
      ->add_option("--record", command.record, "Write the capture to FILE (default: capture.dlr)")
      ->type_name("FILE");
  capture
      ->add_option("--library", command.library,
                   "The system's PC/SC client library (default: the libpcsclite.so.1 the "
                   "program would load)")
      ->type_name("PATH");
  capture->add_option("program", command.program, "The program and its arguments, after --")
      ->required()
      ->type_name("PROGRAM [ARGS...]");
  capture->footer(CaptureFooter);
  return capture;
}

int Capture(const TCaptureOptions& command, const TSignalWatch& signals) {
  std::string error;
  std::string record;
  if (!AbsoluteFromHere(command.record, record, error) || !WriteWholeFile(record, "", error)) {
    PrintError("cannot write the capture " + EscapeUserText(command.record) + ": " + error);
    return ExitUsage;
  }
  std::string library = command.library;
  if (library.empty()) {
    if (!SystemPcscLibrary(library, error)) {
      PrintError(error);
      return ExitUnreachable;
    }
  } else if (PathKind(library) != TPathKind::Other || !AbsoluteFromHere(library, library, error)) {
    PrintError("--library: " + EscapeUserText(command.library) + " is no file");
    return ExitUsage;
  }
  TLibraryRun run;
  if (!RunProgramWithLibrary(command.program,
                             {{"DULMO_CAPTURE_FILE", record}, {"DULMO_CAPTURE_LIBRARY", library}},
                             signals, run))
    return run.exitCode;
  if (!run.started)
    return run.exitCode;
  std::string text;
  const TReadResult read = ReadWholeFile(record, 64, nullptr, text);
  if (read.end == TReadResult::TEnd::Done && text.empty()) {
    // Still a capture, of nothing.
    recording::CaptureHeader header;
    header.tool = "dulmo " DULMO_VERSION;
    header.started = LocalIsoTime(std::chrono::system_clock::now());
#ifdef _WIN32
    header.system = recording::PcscSystem::Windows;
#endif
    header.program = command.program;
    header.library = library;
    WriteWholeFile(record, recording::FormatCaptureHeader(header), error);
#ifdef _WIN32
    const char* const why = "under Wine, start it with WINEDLLOVERRIDES=winscard=n,b";
#else
    const char* const why = "a set-user-ID or statically linked program does not load it";
#endif
    PrintError("warning: " + EscapeUserText(command.program.front()) +
               " made no PC/SC call through the capture's library: nothing is recorded (" + why +
               ")");
  }
  if (!run.problems.empty()) {
    PrintError("the capture " + EscapeUserText(command.record) + " is not complete (see above)");
    if (run.exitCode == ExitOk)
      return ExitFailed;
  }
  return run.exitCode;
}

class TCaptureCommand : public TCommand {
public:
  CLI::App* Add(CLI::App& dulmo) override { return AddCapture(dulmo, FOptions); }
  TCommandPlan ReadAndCheck(const TCommandContext& context) override {
    return TCommandPlan::Done(Capture(FOptions, context.signals));
  }

private:
  TCaptureOptions FOptions;
};

} // namespace

std::unique_ptr<TCommand> CaptureCommand() {
  return std::make_unique<TCaptureCommand>();
}
