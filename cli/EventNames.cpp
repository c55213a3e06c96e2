/*
 * Translates between event kinds and the names that users type, and reads and words filters such
 * as "CardActive,1". One constant table holds the names and whether an event has a device; names
 * are found by scanning it, kinds by indexing it. ParseEventFilter builds on both lookups, and
 * DescribeFilter turns its result back into text.
 */
#include "cli/EventNames.h"

#include "cli/Number.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

struct TEventName {
  TEventKind kind;
  const char* name;
  bool hasDevice;
};

// Entry takes the kind's numeric value as the row index, so the rows must stand in the order of
// the enum, from 0. A new kind needs its row at the matching place and a larger array size.
constexpr std::array<TEventName, 12> Names = {{
    {TEventKind::CardDetect, "CardDetect", true},
    {TEventKind::CardActive, "CardActive", true},
    {TEventKind::CardValid, "CardValid", true},
    {TEventKind::CardInvalid, "CardInvalid", true},
    {TEventKind::CardWait, "CardWait", true},
    {TEventKind::CardLock, "CardLock", true},
    {TEventKind::DeviceError, "DeviceError", true},
    {TEventKind::DeviceSearch, "DeviceSearch", true},
    {TEventKind::Progress, "Progress", true},
    {TEventKind::CardInfoChange, "CardInfoChange", false},
    {TEventKind::TaskListChange, "TaskListChange", false},
    {TEventKind::DeviceListChange, "DeviceListChange", false},
}};

// The same letters, ASCII upper and lower case alike.
bool SameName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // This form of std::equal compares the lengths too, so "Card" does not match "CardWait".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&lower](char x, char y) { return lower(x) == lower(y); });
}

const TEventName& Entry(TEventKind kind) {
  return Names[static_cast<std::size_t>(kind)];
}

} // namespace

std::optional<TEventKind> EventKindNamed(const std::string& name) {
  for (const TEventName& entry : Names)
    if (SameName(name, entry.name))
      return entry.kind;
  if (SameName(name, "DecviceError"))
    return TEventKind::DeviceError;
  return std::nullopt;
}

const char* EventName(TEventKind kind) {
  return Entry(kind).name;
}

bool EventHasDevice(TEventKind kind) {
  return Entry(kind).hasDevice;
}

std::string EventNameList() {
  std::string list;
  for (const TEventName& entry : Names)
    list += (list.empty() ? "" : ", ") + std::string(entry.name);
  return list;
}

bool ParseEventFilter(const std::string& text, TEventFilter& filter, std::string& error) {
  const std::size_t comma = text.find(',');
  // Without a comma, find gives npos and substr then takes the whole text as the name.
  const std::string name = text.substr(0, comma);
  const auto kind = EventKindNamed(name);
  if (!kind) {
    error = "unknown event '" + name + "' (events: " + EventNameList() + ")";
    return false;
  }
  // The filter is changed before the device part is checked, so after a failure there it holds the
  // new kind and no device.
  filter.kind = *kind;
  filter.device.reset();
  if (comma == std::string::npos)
    return true;
  if (!EventHasDevice(*kind)) {
    error = std::string(EventName(*kind)) + " comes from no device";
    return false;
  }
  const std::string number = text.substr(comma + 1);
  int32_t device = 0;
  if (!ParseWhole(number, device)) {
    error = "bad device number '" + number + "'";
    return false;
  }
  filter.device = device;
  return true;
}

std::string DescribeFilter(const TEventFilter& filter) {
  std::string text = EventName(filter.kind);
  if (filter.device)
    text += (filter.kind == TEventKind::DeviceSearch ? " on port " : " on device ") +
            std::to_string(*filter.device);
  return text;
}
