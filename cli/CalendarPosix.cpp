// cli/Calendar.h on Linux.
#include "cli/Calendar.h"

std::tm LocalTime(std::time_t time) {
  std::tm tm{};
  localtime_r(&time, &tm);
  return tm;
}

std::tm UtcTime(std::time_t time) {
  std::tm tm{};
  gmtime_r(&time, &tm);
  return tm;
}
