// The names of the component's events as the command line and scripts
// write them.
#pragma once

#include "core/EventRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The kind named, in any letter case; "DecviceError", as the event log
// spells it, names DeviceError too.
std::optional<TEventKind> EventKindNamed(const std::string& name);
std::string_view EventName(TEventKind kind);
// Whether the event carries a number to filter on: the device, or for
// DeviceSearch the port.
bool EventHasDevice(TEventKind kind);

// An event and, optionally, the device (or port) it must come from, as in
// "CardActive,1".
struct TEventFilter {
  TEventKind kind = TEventKind::CardActive;
  std::optional<int32_t> device;
};
// Parses "NAME[,DEVICE]"; on failure false with the reason in error.
bool ParseEventFilter(const std::string& text, TEventFilter& filter, std::string& error);
// "CardActive on device 1", "DeviceSearch on port 3", "TaskListChange".
std::string DescribeFilter(const TEventFilter& filter);
// Whether event is one that filter looks for.
bool FilterMatches(const TEventFilter& filter, const TCardEventInfo& event);
