// What dulmo select and dulmo's --device choose: a device, automatic
// selection, or a COM port to search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class THost;

struct TSelectTarget {
  enum class Kind { Device, Auto, ComPort };
  Kind kind = Kind::Auto;
  int32_t number = 0; // the device, or the port
};

// Reads the arguments of select ("N", "auto", "com P"); on failure false
// with the reason.
bool ParseSelectTarget(const std::vector<std::string>& args, TSelectTarget& target,
                       std::string& error);
// Chooses target among the component's device choices, as select does,
// without printing them (--device); false, with the reason printed, when
// there is no such device. The choice lasts as long as the connection.
bool SelectTarget(THost& host, const TSelectTarget& target);
