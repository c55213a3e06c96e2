// dulmo probe: its options, its help and what it reads before the server
// is touched. The run itself is in Probe.cpp.
#include "cli/ProbeCommand.h"

#include "cli/Command.h"
#include "cli/Files.h"
#include "cli/Output.h"
#include "cli/ProbeJson.h"
#include "cli/Process.h"
#include "core/Outcome.h"
#include "script/Escape.h"
#include "script/Number.h"

#include <CLI/CLI.hpp>

namespace {

// Checked while the arguments are parsed. Each successful run appends one time to its TSeries, so
// this also bounds what a probe holds in memory.
constexpr uint32_t MaxRuns = 100000;
// The most an earlier report may hold.
constexpr std::size_t MaxReportBytes = 16 * 1024 * 1024;

// The 20 %, the default APDU and the exit codes are written out by hand here: they have to follow
// SlowerFactor in ProbeCompare.cpp, the fallback in ReadProbeArguments and what ProbeAction
// returns.
const char* const ProbeFooter =
    R"(For each device: what the server says of it (Device,Info, and Card,Info,
with the ATR decoded), what the reader declares (its attributes and part 10
features, where the library can tell: Device,Info,Attributes, and
Device,Info,Features,), and what it does: the stack's own round trip
(System,Info,Version,, which reaches no card) and each APDU's round trip over
the runs (min, p50, p95, p99, max), the card's share and the steadiness
between the first and the second half. The probe sends the card only the
APDUs named (by default GET CHALLENGE, 00 84 00 00 08) and the extended APDU,
once. Flags say where declared and measured disagree.

Exit codes: 0 probed; 1 a device could not be probed or, with --compare,
something changed (an attribute, a feature, a p95 more than 20 % slower, a
command that fails now, a new flag) or a device is gone.

Examples:
  dulmo probe
  dulmo probe --device 0 --json > reader.json
  dulmo probe --device 0 --compare reader.json
  dulmo probe --apdu "00 A4 04 00 07 A0 00 00 00 03 10 10" --runs 500)";

// Returns false in every case, so that a check can print its reason, set ExitUsage and leave
// ReadProbeArguments in one return statement.
bool Fail(int& code, const std::string& message) {
  PrintError(message);
  code = ExitUsage;
  return false;
}

// Adds the subcommand and its options to app.
CLI::App* AddProbeCommand(CLI::App& app, TProbeCommand& command) {
  CLI::App* probe = app.add_subcommand(
      "probe", "What each reader declares beside what it does, and how fast: one report per "
               "device, to keep and compare");
  probe->footer(ProbeFooter);
  probe->add_option("-d,--device", command.device, "Probe device N only (default: all)")
      ->type_name("N|all");
  // One argument per --apdu: hex with spaces in it has to be quoted, and repeating the option
  // collects the APDUs in the order given. Without expected(1) an option bound to a vector would
  // go on taking the arguments after it.
  probe
      ->add_option("--apdu", command.apduHex,
                   "An APDU to time, its hex in one argument (repeatable; default: GET "
                   "CHALLENGE 00 84 00 00 08)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("HEX");
  // 0 is refused here, so Measure sends each command at least once unless it is interrupted.
  probe->add_option("--runs", command.runs, "How often each APDU is sent (default 100)")
      ->check(CLI::Range(1u, MaxRuns))
      ->type_name("N");
  probe
      ->add_option("--extended-apdu", command.extendedHex,
                   "An extended-length APDU to send once, to check the reader's declared APDU "
                   "size (dwMaxAPDUDataSize, Max input)")
      ->type_name("HEX");
  probe
      ->add_option("--compare", command.compareFile,
                   "Put an earlier --json report beside this one; exit 1 when something regressed")
      ->type_name("OLD.json");
  return probe;
}

// Reads the APDUs and the earlier report before the server is touched
// (globalDevice: dulmo's own --device, which probe takes as its own). False
// with the reason printed and code set (2 for bad arguments, or the
// interrupt's).
bool ReadProbeArguments(TProbeCommand& command, const std::string& globalDevice,
                        const TSignalWatch& signals, int& code) {
  code = ExitOk;
  // probe's own --device wins over dulmo's. With neither, or with "all", command.only stays unset
  // and ProbeAction takes each device it finds.
  const std::string device = command.device.empty() ? globalDevice : command.device;
  int32_t number = 0;
  if (!device.empty() && device != "all") {
    if (!ParseWhole(device, number) || number < 0)
      return Fail(code,
                  "--device takes a device number or all, not '" + EscapeUserText(device) + "'");
    command.only = number;
  }
  // The default stands in only when no --apdu was given, and apduHex itself stays empty then. A
  // bad APDU ends the reading, with those before it already in command.apdus.
  for (const std::string& hex :
       command.apduHex.empty() ? std::vector<std::string>{"00 84 00 00 08"} : command.apduHex) {
    probe::Bytes apdu;
    std::string error;
    if (!probe::ParseHex(hex, apdu, error))
      return Fail(code, "--apdu '" + EscapeUserText(hex) + "' " + error);
    // Four bytes are the shortest command APDU: CLA, INS, P1 and P2, with neither data nor an
    // expected length.
    if (apdu.size() < 4 || apdu.size() > static_cast<std::size_t>(CommandTransferSize))
      return Fail(code, "--apdu '" + EscapeUserText(hex) + "': an APDU has 4 to " +
                            std::to_string(CommandTransferSize) + " bytes");
    command.apdus.push_back(std::move(apdu));
  }
  if (!command.extendedHex.empty()) {
    probe::Bytes apdu;
    std::string error;
    if (!probe::ParseHex(command.extendedHex, apdu, error))
      return Fail(code, "--extended-apdu " + error);
    // A well-formed short APDU, such as 00 84 00 00 08, is turned down as well: it could not show
    // whether the reader carries extended lengths.
    const probe::TApduShape shape = probe::ShapeOf(apdu);
    if (!shape.valid || !shape.extended ||
        apdu.size() > static_cast<std::size_t>(CommandTransferSize))
      return Fail(code, "--extended-apdu takes an extended-length APDU (00 after P1 P2, then the "
                        "length in two bytes) of at most " +
                            std::to_string(CommandTransferSize) + " bytes");
    command.extended = std::move(apdu);
  }
  if (command.compareFile.empty())
    return true;
  std::string text;
  const TReadResult read = ReadWholeFile(command.compareFile, MaxReportBytes, &signals, text);
  // An interrupt is no bad argument: nothing is printed, and the exit code is the signal's rather
  // than ExitUsage.
  if (read.end == TReadResult::TEnd::Interrupted) {
    code = signals.ExitCode();
    return false;
  }
  if (read.end != TReadResult::TEnd::Done)
    return Fail(code, read.end == TReadResult::TEnd::TooLong
                          ? "--compare: " + EscapeUserText(command.compareFile) +
                                " is longer than " + std::to_string(MaxReportBytes) + " bytes"
                          : read.error);
  std::string error;
  // Once this succeeds, each entry of command.earlier has a string as its name, which GoneDevices
  // relies on.
  if (!probe::ReadReports(text, EscapeUserText(command.compareFile), command.earlier, error))
    return Fail(code, "--compare: " + error);
  return true;
}

// Holds the command's state from parsing to the run: Add binds the options to FCommand,
// ReadAndCheck derives the checked values from them, and the plan's action reads both. CLI11
// writes through references into FCommand, so the object has to stay in place.
class TProbeSubcommand : public TCommand {
public:
  CLI::App* Add(CLI::App& dulmo) override { return AddProbeCommand(dulmo, FCommand); }

  TCommandPlan ReadAndCheck(const TCommandContext& context) override {
    int code = ExitOk;
    if (!ReadProbeArguments(FCommand, context.device, context.signals, code))
      return TCommandPlan::Done(code);
    // The action captures this and passes FCommand by reference, so the subcommand has to outlive
    // the plan.
    TCommandPlan plan = TCommandPlan::OnHost(
        [this](THost& host, TOutput& out) { return ProbeAction(host, out, FCommand); });
    // The probe takes dulmo's own --device as its own: it selects by itself.
    plan.selectsItself = true;
    return plan;
  }

private:
  TProbeCommand FCommand;
};

} // namespace

std::unique_ptr<TCommand> ProbeCommand() {
  return std::make_unique<TProbeSubcommand>();
}
