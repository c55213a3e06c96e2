// The flags of a probe: where what the reader declares and what it, or the
// card session through it, does disagree.
#include "cli/ProbeReport.h"
#include "script/Number.h"

#include "explain/ReaderFacts.h"

#include <string_view>
#include <tuple>

namespace probe {

namespace {

// The most data bytes of a short APDU: what a reader that declares 0 for
// dwMaxAPDUDataSize carries.
constexpr uint64_t ShortApduData = 255;

// None both where nothing was declared and where the text is no whole number. A declared 0 is a
// value, not none.
std::optional<uint64_t> Number(const std::optional<std::string>& value) {
  uint64_t number = 0;
  if (value && ParseWhole(*value, number))
    return number;
  return std::nullopt;
}

// The value of the first "label: value" line.
std::optional<std::string> LineValue(const std::vector<std::string>& lines,
                                     std::string_view label) {
  for (const std::string& line : lines)
    if (std::string_view(line).substr(0, label.size()) == label)
      return line.substr(label.size());
  return std::nullopt;
}

// The protocol of the card session, "T=0" or "T=1", as Card,Info, tells it.
std::optional<std::string> SessionProtocol(const TDeviceReport& report) {
  // Any other text, or no such line, gives none, and CheckProtocol then has nothing to compare.
  std::optional<std::string> protocol = LineValue(report.cardInfo, "Protocol: ");
  if (protocol != "T=0" && protocol != "T=1")
    return std::nullopt;
  return protocol;
}

// The extended APDU against a declared limit: of the data field (data
// true) or of the whole command.
void CheckLimit(const TExtendedRun& run, uint64_t limit, bool data, const std::string& what,
                std::vector<std::string>& flags) {
  // With a limit of 255 data bytes, 256 carried contradict the declaration, and so do 200 refused;
  // 256 refused or 200 carried agree with it and raise nothing. A size equal to the limit counts
  // as within it.
  const uint64_t size = data ? run.dataLength : run.apdu.size();
  const std::string bytes = std::to_string(size) + (data ? " data bytes" : " bytes");
  if (run.accepted && size > limit)
    flags.push_back(what + " declares at most " + std::to_string(limit) +
                    " bytes, but the reader carried an APDU of " + bytes);
  if (!run.accepted && size <= limit)
    flags.push_back(what + " declares up to " + std::to_string(limit) + " bytes, but an APDU of " +
                    bytes + " was refused (" + (run.error.empty() ? "SW " + run.sw : run.error) +
                    ")");
}

void CheckExtended(const TDeviceReport& report, std::vector<std::string>& flags) {
  if (!report.extended || !report.extended->sent)
    return;
  const TExtendedRun& run = *report.extended;
  // The two limits are tested apart, the first against the data field and the second against the
  // whole command, so one APDU can raise a flag for each. A declared 0 is tested as 255.
  if (const auto limit = Number(Property(report.declared, "dwMaxAPDUDataSize")))
    CheckLimit(run, *limit == 0 ? ShortApduData : *limit, true,
               *limit == 0 ? "dwMaxAPDUDataSize 0 (short APDUs only)" : "dwMaxAPDUDataSize", flags);
  if (const auto limit = Number(Attribute(report.declared, "max_input_bytes")))
    CheckLimit(run, *limit, false, "Max input", flags);
}

void CheckProtocol(const TDeviceReport& report, std::vector<std::string>& flags) {
  const std::optional<std::string> used = SessionProtocol(report);
  if (!used)
    return;
  if (const auto protocols = Attribute(report.declared, "protocols")) {
    // The separators at both ends let only a whole entry match: in ", T=15," the search for ",
    // T=1," finds nothing.
    const std::string list = ", " + *protocols + ",";
    if (list.find(", " + *used + ",") == std::string::npos)
      flags.push_back("the card session uses " + *used + ", which the reader does not declare " +
                      "(Protocols: " + *protocols + ")");
  }
  const std::optional<std::string> current = Attribute(report.declared, "current_protocol");
  if ((current == "T=0" || current == "T=1") && current != used)
    flags.push_back("the reader declares the current protocol " + *current +
                    ", but the card session uses " + *used);
}

void CheckPinPad(const TDeviceReport& report, std::vector<std::string>& flags) {
  std::string claims;
  // Changing a PIN, or limits on its entry, point to a PIN pad. All such claims are gathered
  // first, so that a missing verify feature makes one flag that names them together.
  const auto claim = [&claims](const std::string& name) {
    claims += (claims.empty() ? "" : ", ") + name;
  };
  for (const char* name :
       {"FEATURE_MODIFY_PIN_DIRECT", "FEATURE_MODIFY_PIN_START", "FEATURE_IFD_PIN_PROPERTIES"})
    if (Feature(report.declared, name))
      claim(name);
  for (const char* name : {"bMinPINSize", "bMaxPINSize", "bEntryValidationCondition", "bTimeOut2"})
    if (Property(report.declared, name))
      claim(name);
  const bool verify = Feature(report.declared, "FEATURE_VERIFY_PIN_DIRECT") ||
                      Feature(report.declared, "FEATURE_VERIFY_PIN_START");
  if (!claims.empty() && !verify)
    flags.push_back("a PIN pad is declared (" + claims +
                    "), but no feature verifies a PIN (FEATURE_VERIFY_PIN_DIRECT or "
                    "FEATURE_VERIFY_PIN_START)");
}

void CheckDeclarations(const TDeviceReport& report, std::vector<std::string>& flags) {
  const TDeclared& declared = report.declared;
  if (const auto code = Feature(declared, "FEATURE_GET_TLV_PROPERTIES");
      code && !declared.properties)
    flags.push_back("FEATURE_GET_TLV_PROPERTIES is declared (" + *code +
                    "), but the properties could not be read (" + declared.propertiesNote + ")");
  const auto atr = Attribute(declared, "card_atr");
  const auto session = LineValue(report.cardInfo, "ATR: ");
  // Compared as text, so both sides have to write the hex alike. Without an ATR on either side
  // nothing is said.
  if (atr && session && *atr != *session)
    flags.push_back("the reader declares the card's ATR " + *atr + ", but the card session has " +
                    *session);
  // A pair is skipped unless both its values are whole numbers. A current IFSD of 254 under a
  // maximum of 254 passes; under a maximum of 32 it is flagged.
  for (const auto& [current, max, what] :
       {std::tuple{"current_ifsd", "max_ifsd", "IFSD"},
        std::tuple{"current_clock_khz", "max_clock_khz", "clock (kHz)"}}) {
    const auto now = Number(Attribute(declared, current));
    const auto most = Number(Attribute(declared, max));
    if (now && most && *now > *most)
      flags.push_back(std::string("the current ") + what + " " + std::to_string(*now) +
                      " is above the declared maximum " + std::to_string(*most));
  }
}

} // namespace

// The stack's median is the cost of a call that reaches no card, so what is left is the part
// beyond the stack. Both medians are rounded before the subtraction, not the difference after it,
// and the result can be negative because the two series are timed apart.
std::optional<double> CardShare(const TDeviceReport& report, const TApduRun& run) {
  const auto apdu = Figures(run.series.ms);
  const auto stack = Figures(report.stack.ms);
  if (!apdu || !stack)
    return std::nullopt;
  return RoundMs(apdu->p50) - RoundMs(stack->p50);
}

std::string ExtendedClaim(const TDeviceReport& report) {
  if (!report.extended || !report.extended->sent)
    return {};
  // CheckExtended runs again into a list of its own, because report.flags mixes in what the other
  // checks found.
  std::vector<std::string> flags;
  CheckExtended(report, flags);
  if (!flags.empty())
    return "did not hold";
  // Asks whether a number was declared, not what it is: dwMaxAPDUDataSize 0 counts as declared.
  const bool declared = Number(Property(report.declared, "dwMaxAPDUDataSize")) ||
                        Number(Attribute(report.declared, "max_input_bytes"));
  return declared ? "held" : "nothing declared";
}

// Reads extended, cardInfo and declared, so it has to come after Extended, AskServer and
// AskReader, and before CompareWith, which looks for new flags. Rewording a flag makes it appear
// as new beside a report saved earlier.
std::vector<std::string> Flags(const TDeviceReport& report) {
  std::vector<std::string> flags;
  CheckExtended(report, flags);
  CheckProtocol(report, flags);
  CheckPinPad(report, flags);
  CheckDeclarations(report, flags);
  return flags;
}

} // namespace probe
