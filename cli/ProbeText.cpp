// dulmo probe's report for a person: one section per device, the flags
// and the changes first, then what the server says, what the reader
// declares and what was measured, in aligned columns.
#include "cli/ProbeText.h"

#include "explain/ReaderFacts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace probe {

namespace {

using Lines = std::vector<std::string>;

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", RoundMs(ms));
  return text;
}

std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + "  " : text + std::string(width + 2 - text.size(), ' ');
}

std::string Times(uint32_t count) {
  return count == 1 ? "once" : std::to_string(count) + " times";
}

// Facts as two columns under a heading; not told where there is no value.
void FactLines(const std::vector<TFact>& facts, const std::string& indent, Lines& lines) {
  std::size_t width = 0;
  for (const TFact& fact : facts)
    width = std::max(width, fact.label.size());
  for (const TFact& fact : facts)
    lines.push_back(indent + Padded(fact.label, width) +
                    (fact.value ? *fact.value
                                : std::string(explain::NotTold) +
                                      (fact.note.empty() ? "" : " (" + fact.note + ")")));
}

void ListLines(const char* heading, const std::optional<std::vector<TFact>>& list,
               const std::string& note, Lines& lines) {
  if (!list) {
    lines.push_back(std::string("    ") + heading + ": " + std::string(explain::NotTold) +
                    (note.empty() ? "" : " (" + note + ")"));
    return;
  }
  if (list->empty()) {
    lines.push_back(std::string("    ") + heading + ": none");
    return;
  }
  lines.push_back(std::string("    ") + heading + ":");
  FactLines(*list, "      ", lines);
}

void DeclaredLines(const TDeclared& declared, Lines& lines) {
  lines.push_back("  the reader declares:");
  if (!declared.whyNotTold.empty())
    lines.push_back("    attributes: " + std::string(explain::NotTold) + " (" +
                    declared.whyNotTold + ")");
  else
    FactLines(declared.attributes, "    ", lines);
  ListLines("features", declared.features, declared.featuresNote, lines);
  ListLines("properties", declared.properties, declared.propertiesNote, lines);
}

std::string FiguresText(const TSeries& series) {
  const std::optional<TFigures> f = Figures(series.ms);
  std::string text;
  if (f)
    text = "min " + Ms(f->min) + "  p50 " + Ms(f->p50) + "  p95 " + Ms(f->p95) + "  p99 " +
           Ms(f->p99) + "  max " + Ms(f->max);
  if (series.stopped)
    return "failed at the first call, not sent again: " + series.firstError;
  if (series.errors > 0)
    text += (text.empty() ? "" : "; ") + std::to_string(series.errors) + " of " +
            std::to_string(series.calls) + " calls failed (first: " + series.firstError + ")";
  return text;
}

void MeasuredLines(const TDeviceReport& report, Lines& lines) {
  lines.push_back("  measured over " + std::to_string(report.runs) + " runs:");
  std::size_t width = ("stack (" + report.stackCommand + ")").size();
  for (const TApduRun& run : report.apdus)
    width = std::max(width, Hex(run.apdu).size());
  lines.push_back("    " + Padded("stack (" + report.stackCommand + ")", width) +
                  FiguresText(report.stack));
  for (const TApduRun& run : report.apdus) {
    lines.push_back("    " + Padded(Hex(run.apdu), width) + FiguresText(run.series));
    const std::string under = "    " + Padded("", width);
    std::string share;
    if (const std::optional<double> value = CardShare(report, run))
      share = "card's share " + Ms(*value) + " (p50 less the stack's)";
    if (!run.series.sw.empty())
      share += (share.empty() ? "" : ", ") + std::string("SW ") + run.series.sw;
    if (!share.empty())
      lines.push_back(under + share);
    if (const std::optional<TSteadiness> steady = Steadiness(run.series.ms)) {
      char spread[32];
      std::snprintf(spread, sizeof spread, "%+.1f %%", std::round(steady->spreadPercent * 10) / 10);
      lines.push_back(under + "steadiness: p50 " + Ms(steady->firstP50) + " in the first half, " +
                      Ms(steady->secondP50) + " in the second (" + spread + ")");
    }
  }
  if (report.extended) {
    const TExtendedRun& run = *report.extended;
    const std::string what = "extended APDU of " + std::to_string(run.apdu.size()) + " bytes (" +
                             std::to_string(run.dataLength) + " data bytes): ";
    const std::string claim = ExtendedClaim(report);
    lines.push_back("    " + what +
                    (!run.sent ? "not sent: " + run.error
                     : run.accepted
                         ? "accepted, SW " + run.sw
                         : "refused: " + (run.error.empty() ? "SW " + run.sw : run.error)) +
                    (claim.empty() ? "" : "; the declared APDU size: " + claim));
  }
}

std::string SentLine(const TDeviceReport& report) {
  std::string text = "  sent to the card:";
  for (const TApduRun& run : report.apdus)
    text += " " + Hex(run.apdu) + " " + Times(run.series.calls) + ",";
  if (report.extended && report.extended->sent)
    text += " the extended APDU once,";
  text += " and " + report.stackCommand + " " + Times(report.stack.calls) + " to the stack alone";
  return text;
}

} // namespace

std::vector<std::string> ReportText(const TDeviceReport& report, const std::string& earlier) {
  Lines lines;
  lines.push_back("device " + std::to_string(report.device) + ": " + report.name);
  if (report.flags.empty())
    lines.push_back("  flags: none");
  else
    lines.push_back("  flags:");
  for (const std::string& flag : report.flags)
    lines.push_back("    ! " + flag);
  if (report.changes) {
    lines.push_back(report.changes->empty() ? "  no changes since " + earlier
                                            : "  changes since " + earlier + ":");
    for (const std::string& change : *report.changes)
      lines.push_back("    ! " + change);
  }
  lines.push_back("  the server says:");
  for (const std::string& line : report.deviceInfo)
    lines.push_back("    " + line);
  lines.push_back("    card:" + (report.cardError.empty() ? "" : " " + report.cardError));
  for (const std::string& line : report.cardInfo)
    lines.push_back("      " + line);
  DeclaredLines(report.declared, lines);
  MeasuredLines(report, lines);
  lines.push_back(SentLine(report));
  return lines;
}

} // namespace probe
