// dulmo probe --json: one object per device, its field names as the man
// page lists them. A value the reader does not tell is null; figures are
// in ms, rounded to the microsecond as the text shows them.
#include "cli/ProbeJson.h"

#include <cmath>

namespace probe {

namespace {

using Json = nlohmann::ordered_json;

Json NullOr(const std::string& text) {
  return text.empty() ? Json() : Json(text);
}

// A declared value: a whole number as a number, a text as it is, not told
// as null.
Json ValueJson(const std::optional<std::string>& value) {
  if (!value)
    return nullptr;
  uint64_t number = 0;
  const std::string& text = *value;
  bool digits = !text.empty() && text.size() <= 19 && (text.size() == 1 || text[0] != '0');
  for (const char c : text)
    digits = digits && c >= '0' && c <= '9';
  if (digits) {
    for (const char c : text)
      number = number * 10 + static_cast<uint64_t>(c - '0');
    return number;
  }
  return text;
}

Json FactsJson(const std::optional<std::vector<TFact>>& facts) {
  if (!facts)
    return nullptr;
  Json object = Json::object();
  for (const TFact& fact : *facts)
    object[fact.key] = ValueJson(fact.value);
  return object;
}

Json FiguresJson(const std::vector<double>& ms) {
  const std::optional<TFigures> f = Figures(ms);
  if (!f)
    return nullptr;
  return {{"min", RoundMs(f->min)},
          {"p50", RoundMs(f->p50)},
          {"p95", RoundMs(f->p95)},
          {"p99", RoundMs(f->p99)},
          {"max", RoundMs(f->max)}};
}

Json SeriesJson(const TSeries& series) {
  return {{"calls", series.calls},
          {"errors", series.errors},
          {"error", NullOr(series.firstError)},
          {"stopped", series.stopped},
          {"ms", FiguresJson(series.ms)}};
}

Json ApduJson(const TDeviceReport& report, const TApduRun& run) {
  Json object = {{"apdu", Hex(run.apdu)}};
  object.update(SeriesJson(run.series));
  object["sw"] = NullOr(run.series.sw);
  const std::optional<double> share = CardShare(report, run);
  object["card_ms"] = share ? Json(RoundMs(*share)) : Json();
  const std::optional<TSteadiness> steady = Steadiness(run.series.ms);
  object["steadiness"] = steady
                             ? Json{{"first_half_p50", RoundMs(steady->firstP50)},
                                    {"second_half_p50", RoundMs(steady->secondP50)},
                                    {"spread_percent", std::round(steady->spreadPercent * 10) / 10}}
                             : Json();
  return object;
}

Json ExtendedJson(const TDeviceReport& report) {
  if (!report.extended)
    return nullptr;
  const TExtendedRun& run = *report.extended;
  return {{"apdu", Hex(run.apdu)},
          {"length", run.apdu.size()},
          {"data_length", run.dataLength},
          {"sent", run.sent},
          {"accepted", run.sent ? Json(run.accepted) : Json()},
          {"sw", NullOr(run.sw)},
          {"error", NullOr(run.error)},
          {"claim", NullOr(ExtendedClaim(report))}};
}

Json DeclaredJson(const TDeclared& declared) {
  Json attributes = Json::object();
  for (const TFact& fact : declared.attributes)
    attributes[fact.key] = ValueJson(fact.value);
  return {{"why_not_told", NullOr(declared.whyNotTold)},
          {"attributes", attributes},
          {"features", FactsJson(declared.features)},
          {"features_note", NullOr(declared.featuresNote)},
          {"properties", FactsJson(declared.properties)},
          {"properties_note", NullOr(declared.propertiesNote)}};
}

} // namespace

nlohmann::ordered_json ReportJson(const TDeviceReport& report) {
  Json object = {{"device", report.device}, {"name", report.name}, {"flags", report.flags}};
  if (report.changes) {
    object["changes"] = *report.changes;
    object["regressed"] = report.regressed;
  }
  object["server"] = {{"device_info", report.deviceInfo},
                      {"card_info", report.cardInfo},
                      {"card_error", NullOr(report.cardError)}};
  object["declared"] = DeclaredJson(report.declared);
  Json apdus = Json::array();
  for (const TApduRun& run : report.apdus)
    apdus.push_back(ApduJson(report, run));
  Json stack = {{"command", report.stackCommand}};
  stack.update(SeriesJson(report.stack));
  object["measured"] = {{"runs", report.runs},
                        {"stack", stack},
                        {"apdus", apdus},
                        {"extended", ExtendedJson(report)}};
  return object;
}

} // namespace probe
