// dulmo probe --compare OLD.json: this report beside an earlier one of the
// same device, field by field, as both stand in JSON.
#include "cli/ProbeJson.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace probe {

namespace {

using Json = nlohmann::ordered_json;

// Slower than this at p95, by this much at least, is a regression.
constexpr double SlowerFactor = 1.2;
// Keeps the jitter of very short round trips out: 0.10 ms growing to 0.14 ms is 40 % slower, but
// only by 0.04 ms, and is not reported. Both limits have to be met.
constexpr double SlowerAtLeastMs = 0.05;

std::string Shown(const Json& value) {
  if (value.is_null())
    return "not told";
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", ms);
  return text;
}

// A missing key, or a value that is not an object, gives a shared null instead of an exception, so
// that lookups can be nested. The result refers into object, which has to outlive it.
const Json& Field(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object())
    return none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

// Key by key: a value that changed, came or went.
void CompareFacts(const std::string& what, const Json& before, const Json& now,
                  std::vector<std::string>& changes) {
  // A group told on one side only makes one line, not one for each key in it. Null on both sides
  // is left to the next check.
  if (before.is_null() != now.is_null()) {
    changes.push_back(what + ": " + (before.is_null() ? "not told" : "told") + ", now " +
                      (now.is_null() ? "not told" : "told"));
    return;
  }
  if (!before.is_object() || !now.is_object())
    return;
  // The union of both sides' keys, so that a key that came or went is seen too; the set also sorts
  // the changes.
  std::set<std::string> keys;
  for (const auto& [key, value] : before.items())
    keys.insert(key);
  for (const auto& [key, value] : now.items())
    keys.insert(key);
  for (const std::string& key : keys) {
    const Json& old = Field(before, key.c_str());
    const Json& value = Field(now, key.c_str());
    if (old != value)
      changes.push_back(what + " " + key + ": " + Shown(old) + ", now " + Shown(value));
  }
}

// A series (the stack's or an APDU's): slower at p95, or failing now.
void CompareSeries(const std::string& what, const Json& before, const Json& now,
                   std::vector<std::string>& changes) {
  const Json& oldErrors = Field(before, "errors");
  const Json& errors = Field(now, "errors");
  // Only the step from no errors to some counts: a series that failed before and still fails adds
  // nothing here.
  if (oldErrors.is_number() && errors.is_number() && oldErrors == 0 && errors != 0)
    changes.push_back(what + ": " + errors.dump() + " of " + Field(now, "calls").dump() +
                      " calls failed, none before (" + Shown(Field(now, "error")) + ")");
  const Json& oldP95 = Field(Field(before, "ms"), "p95");
  const Json& p95 = Field(Field(now, "ms"), "p95");
  if (!oldP95.is_number() || !p95.is_number())
    return;
  const double old = oldP95.get<double>();
  const double value = p95.get<double>();
  // With 10 ms before and 12.5 ms now, 12.5 is above 10 * 1.2 = 12 and the difference of 2.5 is
  // above 0.05, so the line says 25 % slower. The 0.5 rounds to the nearest whole percent.
  if (value > old * SlowerFactor && value - old >= SlowerAtLeastMs)
    changes.push_back(what + ": p95 " + Ms(value) + ", " +
                      std::to_string(static_cast<int>((value / old - 1) * 100 + 0.5)) +
                      " % slower than " + Ms(old));
}

void CompareMeasured(const Json& before, const Json& now, std::vector<std::string>& changes) {
  CompareSeries("stack round trip", Field(before, "stack"), Field(now, "stack"), changes);
  // Paired by the APDU itself, not by position, so the order of the --apdu options does not
  // matter. An APDU that only one report has is passed over.
  for (const Json& run : Field(now, "apdus")) {
    for (const Json& old : Field(before, "apdus"))
      if (Field(old, "apdu") == Field(run, "apdu"))
        CompareSeries("APDU " + Shown(Field(run, "apdu")), old, run, changes);
  }
  const Json& oldExtended = Field(before, "extended");
  const Json& extended = Field(now, "extended");
  // Only the same APDU is compared. Where neither report has one, null equals null in both tests
  // and nothing is added.
  if (Field(oldExtended, "apdu") == Field(extended, "apdu") &&
      Field(oldExtended, "accepted") != Field(extended, "accepted"))
    changes.push_back(std::string("extended APDU: ") + (Field(extended, "accepted") == true
                                                            ? "refused before, accepted now"
                                                            : "accepted before, not now"));
}

} // namespace

bool ReadReports(const std::string& text, const std::string& file, std::vector<Json>& reports,
                 std::string& error) {
  reports.clear();
  std::size_t start = 0;
  for (int line = 1; start < text.size(); ++line) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string content = text.substr(start, end - start);
    start = end + 1;
    if (content.find_first_not_of(" \t\r") == std::string::npos)
      continue;
    // The false makes bad JSON a discarded value rather than an exception. Field finds nothing in
    // such a value, so it is not taken for a gone device and the check below refuses it.
    Json report = Json::parse(content, nullptr, false);
    if (Field(report, "gone") == true && Field(report, "name").is_string())
      continue; // a device that was gone then is none to compare with
    if (report.is_discarded() || !report.is_object() || !Field(report, "name").is_string() ||
        !Field(report, "measured").is_object()) {
      error = file + ":" + std::to_string(line) + ": not a report of dulmo probe --json";
      return false;
    }
    reports.push_back(std::move(report));
  }
  if (reports.empty()) {
    error = file + ": no report of dulmo probe --json in it";
    return false;
  }
  return true;
}

void CompareWith(const std::vector<Json>& earlier, TDeviceReport& report) {
  std::vector<std::string> changes;
  report.regressed = false;
  const Json* before = nullptr;
  // There is no break: of several earlier reports with the same name, the last one counts.
  for (const Json& old : earlier)
    if (Field(old, "name") == report.name)
      before = &old;
  if (before == nullptr) {
    // regressed stays false: a new device is mentioned but does not lead to ExitFailed.
    report.changes = std::vector<std::string>{"new: the earlier report has no such device"};
    return;
  }
  const Json now = ReportJson(report);
  const Json& oldDeclared = Field(*before, "declared");
  const Json& declared = Field(now, "declared");
  CompareFacts("attribute", Field(oldDeclared, "attributes"), Field(declared, "attributes"),
               changes);
  CompareFacts("feature", Field(oldDeclared, "features"), Field(declared, "features"), changes);
  CompareFacts("property", Field(oldDeclared, "properties"), Field(declared, "properties"),
               changes);
  CompareMeasured(Field(*before, "measured"), Field(now, "measured"), changes);
  const Json& oldFlags = Field(*before, "flags");
  // Flags are matched by their whole text, so one in which only a number or an SW changed counts
  // as new. Flags that went away are not mentioned.
  for (const std::string& flag : report.flags)
    if (!oldFlags.is_array() || std::find(oldFlags.begin(), oldFlags.end(), flag) == oldFlags.end())
      changes.push_back("new flag: " + flag);
  report.regressed = !changes.empty();
  report.changes = std::move(changes);
}

// names has to cover every device, so ProbeAction leaves this call out with --device N, where the
// others would seem gone.
std::vector<std::string> GoneDevices(const std::vector<Json>& earlier,
                                     const std::vector<std::string>& names) {
  std::vector<std::string> gone;
  for (const Json& old : earlier) {
    // get throws on anything but a string; ReadReports has let in only reports with a string here.
    const std::string name = Field(old, "name").get<std::string>();
    if (std::find(names.begin(), names.end(), name) == names.end())
      gone.push_back(name);
  }
  return gone;
}

} // namespace probe
