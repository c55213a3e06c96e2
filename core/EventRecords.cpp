/*
 * Builds the one-line log text of an event: the kind picks the wording, and the device index and
 * the value go in only where that kind carries them.
 */
#include "core/EventRecords.h"

#include "textconv/MyStr.h"

std::string EventLogLine(TEventKind kind, int32_t device, int32_t value) {
  const std::string index = IntToDecStr(device, 0);
  // There is no default case: each enumerator has its own line.
  switch (kind) {
  case TEventKind::CardDetect:
    return index + " CardDetect";
  case TEventKind::CardActive:
    return index + " CardActive";
  case TEventKind::CardValid:
    return index + " CardValid";
  case TEventKind::CardInvalid:
    return index + " CardInvalid";
  case TEventKind::CardWait:
    return index + " CardWait";
  case TEventKind::CardLock:
    return index + " CardLock by " + IntToDecStr(value, 0);
  case TEventKind::DeviceError:
    return index + " DecviceError";
  case TEventKind::DeviceSearch:
    return "Device Search COM" + index + " " + IntToDecStr(value, 0);
  case TEventKind::Progress:
    return index + " Progress " + IntToDecStr(value, 0) + "%";
  case TEventKind::CardInfoChange:
    return "CardInfo Change";
  case TEventKind::TaskListChange:
    return "TaskList Change";
  case TEventKind::DeviceListChange:
    return "DeviceList Change";
  }
  // Reached only by a kind outside the enumeration, which gives an empty line.
  return {};
}

std::string EventLogText(const TCardEventInfo& event) {
  return EventLogLine(event.kind, event.device, event.value);
}
