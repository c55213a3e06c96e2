#include "script/EventNames.h"

#include "recording/Recording.h"
#include "script/Number.h"

#include <algorithm>
#include <string_view>

namespace {

// The same letters, ASCII upper and lower case alike.
bool SameName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&lower](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

std::optional<TEventKind> EventKindNamed(const std::string& name) {
  for (const DulmoEventRow& row : DulmoEvents)
    if (SameName(name, row.name))
      return row.kind;
  if (SameName(name, "DecviceError"))
    return TEventKind::DeviceError;
  return std::nullopt;
}

std::string_view EventName(TEventKind kind) {
  return DulmoEventOf(kind).name;
}

bool EventHasDevice(TEventKind kind) {
  return DulmoEventOf(kind).place != DulmoEventPlace::None;
}

bool ParseEventFilter(const std::string& text, TEventFilter& filter, std::string& error) {
  const std::size_t comma = text.find(',');
  const std::string name = text.substr(0, comma);
  const auto kind = EventKindNamed(name);
  if (!kind) {
    error = "unknown event '" + name + "' (events: " + recording::EventNameList() + ")";
    return false;
  }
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
  std::string text(EventName(filter.kind));
  if (filter.device)
    text +=
        (DulmoEventOf(filter.kind).place == DulmoEventPlace::Port ? " on port " : " on device ") +
        std::to_string(*filter.device);
  return text;
}

bool FilterMatches(const TEventFilter& filter, const TCardEventInfo& event) {
  return filter.kind == event.kind && (!filter.device || *filter.device == event.device);
}
