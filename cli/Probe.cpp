// dulmo probe's run: each device selected in turn, measured through the
// component (so any DULMO32.DLL serves), then asked what it says of
// itself; the report built (ProbeReport.h) and printed.
#include "cli/Explain.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/ProbeCommand.h"
#include "cli/ProbeJson.h"
#include "cli/ProbeText.h"
#include "cli/Select.h"
#include "component/DulmoC32.h"
#include "component/DulmoComand.h"
#include "core/Exchange.h"
#include "script/Escape.h"
#include "textconv/TextLines.h"

namespace {

using probe::TDeviceReport;
using probe::TSeries;

// The stack's own round trip: the entry point, the component and the
// library, without the card and without the reader queries, which a
// library may answer at a cost of their own (the PC/SC library's share
// pcsc-lite's copy of the readers' states with its monitor).
const std::string StackCommand(DulmoCmd::Version);
const std::string ApduCommand(DulmoCmd::CardApdu);

std::string ErrorOf(const TOutcome& outcome) {
  return EscapeServerText(ServerErrorLine(outcome.code, outcome.errorText));
}

// The reply's lines, in UTF-8.
std::vector<std::string> LinesOf(const TOutcome& outcome) {
  std::vector<std::string> lines;
  const std::string text = TextLines(outcome.bytes, static_cast<int32_t>(outcome.length));
  for (const std::string_view line : SplitLines(text))
    if (!line.empty())
      lines.push_back(EscapeServerText(std::string(line)));
  return lines;
}

std::string StatusWord(const TOutcome& outcome) {
  if (outcome.failed || outcome.length < 2)
    return {};
  return probe::Hex({outcome.bytes[outcome.length - 2], outcome.bytes[outcome.length - 1]});
}

class TProbeRun {
public:
  TProbeRun(THost& host, const TProbeCommand& command) : FHost(host), FCommand(command) {}

  // false: interrupted.
  bool Device(const TDeviceChoice& choice, TDeviceReport& report) {
    report.device = choice.number;
    report.name = EscapeServerText(choice.caption);
    if (!SelectTarget(FHost, {TSelectTarget::Kind::Device, choice.number}))
      return false;
    Measure(report);
    if (FHost.Interrupted())
      return false;
    // The session as the runs left it, before an extended APDU that the
    // reader refuses may end it.
    AskServer(report);
    Extended(report);
    AskReader(report);
    report.flags = probe::Flags(report);
    if (!FCommand.compareFile.empty())
      probe::CompareWith(FCommand.earlier, report);
    return !FHost.Interrupted();
  }

private:
  TOutcome Send(const std::string& command, const probe::Bytes& request = {}) {
    const TOutcome outcome = FExchange.Send(FHost.Card(), command, request);
    FHost.Pump();
    return outcome;
  }

  void Once(TSeries& series, const std::string& command, const probe::Bytes& request) {
    if (series.stopped)
      return;
    const TOutcome outcome = Send(command, request);
    ++series.calls;
    if (!outcome.failed) {
      series.ms.push_back(outcome.Ms());
      series.sw = StatusWord(outcome);
      return;
    }
    ++series.errors;
    if (series.firstError.empty())
      series.firstError = ErrorOf(outcome);
    series.stopped = series.calls == 1; // no card, or no such command: not again
  }

  // The runs, the stack's round trip and each APDU in turn, so that a
  // change of the machine's load meets them alike.
  void Measure(TDeviceReport& report) {
    report.runs = FCommand.runs;
    report.stackCommand = StackCommand;
    for (const probe::Bytes& apdu : FCommand.apdus)
      report.apdus.push_back({apdu, {}});
    for (uint32_t run = 0; run < FCommand.runs && !FHost.Interrupted(); ++run) {
      Once(report.stack, StackCommand, {});
      for (probe::TApduRun& apdu : report.apdus)
        Once(apdu.series, ApduCommand, apdu.apdu);
    }
  }

  void Extended(TDeviceReport& report) {
    if (!FCommand.extended)
      return;
    probe::TExtendedRun run;
    run.apdu = *FCommand.extended;
    run.dataLength = probe::ShapeOf(run.apdu).dataLength;
    const bool cardFailed =
        std::any_of(report.apdus.begin(), report.apdus.end(),
                    [](const probe::TApduRun& apdu) { return apdu.series.stopped; });
    if (cardFailed) {
      run.error = "the APDUs before it failed";
    } else {
      // The card answered the runs: a failure now is the reader's refusal.
      const TOutcome outcome = Send(ApduCommand, run.apdu);
      run.sent = true;
      run.sw = StatusWord(outcome);
      run.accepted = !outcome.failed && !(outcome.length >= 2 && run.sw.rfind("67", 0) == 0);
      if (outcome.failed)
        run.error = ErrorOf(outcome);
    }
    report.extended = std::move(run);
  }

  // What the server says of the device and the card.
  void AskServer(TDeviceReport& report) {
    const TOutcome device = Send(std::string(DulmoCmd::DeviceInfo));
    report.deviceInfo = device.failed ? std::vector<std::string>{ErrorOf(device)} : LinesOf(device);
    const TOutcome card = Send(std::string(DulmoCmd::CardInfo));
    if (card.failed) {
      report.cardError = ErrorOf(card);
    } else {
      report.cardInfo = LinesOf(card);
      CardAtr(report.cardInfo);
    }
  }

  // What the reader declares.
  void AskReader(TDeviceReport& report) {
    const TOutcome attributes = Send(std::string(DulmoCmd::DeviceAttributes));
    if (attributes.failed)
      probe::AttributesNotTold("the library does not tell: " + ErrorOf(attributes),
                               report.declared);
    else
      probe::ReadAttributes(LinesOf(attributes), report.declared);
    const TOutcome features = Send(std::string(DulmoCmd::DeviceFeatures));
    if (features.failed)
      probe::FeaturesNotTold("the library does not tell: " + ErrorOf(features), report.declared);
    else
      probe::ReadFeatures(LinesOf(features), report.declared);
  }

  // The card's ATR decoded as dulmo atr does, where the server's lines do
  // not decode it themselves.
  static void CardAtr(std::vector<std::string>& lines) {
    std::string hex;
    for (const std::string& line : lines) {
      if (line.rfind("TS: ", 0) == 0)
        return;
      if (hex.empty() && line.rfind("ATR: ", 0) == 0)
        hex = line.substr(5);
    }
    probe::Bytes atr;
    std::string error;
    if (hex.empty() || !probe::ParseHex(hex, atr, error) || atr.empty())
      return;
    for (std::string& line : AtrDescription(atr))
      lines.push_back(std::move(line));
  }

  THost& FHost;
  const TProbeCommand& FCommand;
  TExchange FExchange;
};

void Print(TOutput& out, const TDeviceReport& report, const TProbeCommand& command) {
  if (out.Json()) {
    out.Object(probe::ReportJson(report));
    return;
  }
  for (const std::string& line : probe::ReportText(report, command.compareFile))
    out.Line(line);
}

} // namespace

int ProbeAction(THost& host, TOutput& out, const TProbeCommand& command) {
  host.Card().RefreshDeviceChoices();
  std::vector<TDeviceChoice> devices;
  for (const TDeviceChoice& choice : host.Card().DeviceChoices())
    if (choice.kind == TDeviceChoice::TKind::Device &&
        (!command.only || *command.only == choice.number))
      devices.push_back(choice);
  if (devices.empty()) {
    PrintError(command.only
                   ? "no device " + std::to_string(*command.only) + " (dulmo devices lists them)"
                   : "the server knows no devices");
    return ExitFailed;
  }
  TProbeRun run(host, command);
  bool regressed = false;
  std::vector<std::string> names;
  for (const TDeviceChoice& choice : devices) {
    TDeviceReport report;
    if (!run.Device(choice, report))
      return host.Interrupted() ? host.InterruptExitCode() : ExitFailed;
    regressed = regressed || report.regressed;
    names.push_back(report.name);
    Print(out, report, command);
  }
  if (!command.compareFile.empty() && !command.only)
    for (const std::string& name : probe::GoneDevices(command.earlier, names)) {
      regressed = true;
      if (out.Json())
        out.Object({{"name", name}, {"gone", true}});
      else
        out.Line("device " + name + ": gone since " + command.compareFile);
    }
  return regressed ? ExitFailed : ExitOk;
}
