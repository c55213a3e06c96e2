// dulmo probe's reports as JSON, and an earlier report read back to
// compare this one with (--compare).
#pragma once

#include "cli/ProbeReport.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace probe {

// One device's report, as --json prints it on a line of its own.
nlohmann::ordered_json ReportJson(const TDeviceReport& report);

// The reports of an earlier --json run, a line each (blank lines aside).
// False, with the line and the problem, for anything else.
bool ReadReports(const std::string& text, const std::string& file,
                 std::vector<nlohmann::ordered_json>& reports, std::string& error);

// What changed since the earlier report of the same device (by name):
// an attribute, a feature or a property; an APDU or the stack more than
// 20 % (and 0.05 ms) slower at p95; a command that now fails; the extended
// APDU's outcome; a new flag. Every such change counts as a regression.
// None: the earlier run did not probe this device.
void CompareWith(const std::vector<nlohmann::ordered_json>& earlier, TDeviceReport& report);

// The devices of the earlier reports that are not among names.
std::vector<std::string> GoneDevices(const std::vector<nlohmann::ordered_json>& earlier,
                                     const std::vector<std::string>& names);

} // namespace probe
