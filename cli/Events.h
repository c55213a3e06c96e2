// The component's events as records: what watch prints and what a script's
// wait looks for.
#pragma once

#include "cli/EventNames.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class TSmartCard;

struct TCardEventInfo {
  TEventKind kind = TEventKind::CardDetect;
  int32_t device = 0; // the device index; for DeviceSearch the port
  int32_t value = 0;  // the task of CardLock, the progress of Progress and DeviceSearch
  // When it came: stamped by the receiver that shows it (watch), since a
  // clock reading for each event costs the other receivers time; empty
  // otherwise.
  std::chrono::system_clock::time_point time;
};

using TEventSink = std::function<void(const TCardEventInfo&)>;

// Binds every event of card to sink (the events come without a time).
void BindEvents(TSmartCard& card, TEventSink sink);
// The line the window's event log writes for it (EventLogLine).
std::string EventLogText(const TCardEventInfo& event);
bool FilterMatches(const TEventFilter& filter, const TCardEventInfo& event);
// {"time", "event", "device" or "port", "task" or "progress", "text"}
nlohmann::ordered_json EventJson(const TCardEventInfo& event);
