// The kinds of TSmartCard's events, and the line an event log writes for
// each, the same in every host that shows them.
#pragma once

#include <cstdint>
#include <string>

enum class TEventKind {
  CardDetect,
  CardActive,
  CardValid,
  CardInvalid,
  CardWait,
  CardLock,
  DeviceError,
  DeviceSearch,
  Progress,
  CardInfoChange,
  TaskListChange,
  DeviceListChange,
};

// The log line of an event: "1 CardActive", "2 DecviceError", "1 CardLock
// by 3", "Device Search COM2 50", "TaskList Change". device is the device
// index (for DeviceSearch the port), value the task of CardLock or the
// progress of DeviceSearch and Progress; a progress, which the window shows
// in its gauge, reads "1 Progress 50%".
std::string EventLogLine(TEventKind kind, int32_t device, int32_t value);
