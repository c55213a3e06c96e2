// dulmo probe's report of one device as text for a person.
#pragma once

#include "cli/ProbeReport.h"

#include <string>
#include <vector>

namespace probe {

// The lines of the device's section (UTF-8); earlier: the file of --compare.
std::vector<std::string> ReportText(const TDeviceReport& report, const std::string& earlier);

} // namespace probe
