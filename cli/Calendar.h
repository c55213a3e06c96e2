// The calendar of a moment in the local time zone and in UTC, as the
// system's time zone rules give it. One file per system implements it
// (CalendarPosix.cpp, CalendarWin32.cpp).
#pragma once

#include <ctime>

std::tm LocalTime(std::time_t time);
std::tm UtcTime(std::time_t time);
