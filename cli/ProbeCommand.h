// dulmo probe [--device N|all] [--apdu HEX]... [--runs N] [--extended-apdu HEX]
//             [--compare OLD.json]
// Its options, its help and its action together: what the reader says of
// itself beside what it does, one report per device.
#pragma once

#include "cli/ProbeReport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class THost;
class TOutput;

struct TProbeCommand {
  // The options as given.
  std::string device; // empty: all, or dulmo's own --device
  std::vector<std::string> apduHex;
  std::string extendedHex;
  uint32_t runs = 100;
  std::string compareFile;
  // What they say, read before the server is touched.
  std::optional<int32_t> only; // none: every device
  std::vector<probe::Bytes> apdus;
  std::optional<probe::Bytes> extended;
  std::vector<nlohmann::ordered_json> earlier; // --compare's reports
};

// Probes the devices and prints the reports: exit 0, or 1 where a device
// cannot be probed or, with --compare, something regressed.
int ProbeAction(THost& host, TOutput& out, const TProbeCommand& command);
