// The component's events as records, and the line an event log writes for
// each: the same in the window, in dulmo and in any other front end.
#pragma once

#include "component/DulmoComand.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The kinds, their codes, names and log texts are the contract's table
// (component/DulmoComand.h).
using TEventKind = DulmoEventKind;

struct TCardEventInfo {
  TEventKind kind = TEventKind::CardDetect;
  int32_t device = 0; // the device index; for DeviceSearch the port
  int32_t value = 0;  // the task of CardLock, the progress of Progress and DeviceSearch
  // When it came: stamped by the receiver that shows it (dulmo watch),
  // since a clock reading for each event costs the other receivers time;
  // empty otherwise.
  std::chrono::system_clock::time_point time;
};

using TEventSink = std::function<void(const TCardEventInfo&)>;

// The log line of an event, its row's log text with the numbers put in:
// "1 CardActive", "2 DecviceError", "1 CardLock by 3", "Device Search COM2
// 50", "TaskList Change". device is the device index (for DeviceSearch the
// port), value the task of CardLock or the progress of DeviceSearch and
// Progress; a progress, which the window shows in its gauge, reads "1
// Progress 50%".
std::string EventLogLine(TEventKind kind, int32_t device, int32_t value);
std::string EventLogText(const TCardEventInfo& event);
