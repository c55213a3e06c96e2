// cli/Calendar.h on Windows.
#include "cli/Calendar.h"

std::tm LocalTime(std::time_t time) {
  std::tm tm{};
  const __time64_t t = time;
  _localtime64_s(&tm, &t);
  return tm;
}

std::tm UtcTime(std::time_t time) {
  std::tm tm{};
  const __time64_t t = time;
  _gmtime64_s(&tm, &t);
  return tm;
}
