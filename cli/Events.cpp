/*
 * Matches component events against a filter and turns them into JSON objects, with field names
 * chosen by the kind of event.
 */
#include "cli/Events.h"

#include "cli/Output.h"

bool FilterMatches(const TEventFilter& filter, const TCardEventInfo& event) {
  // A filter without a device takes its kind of event from any device.
  return filter.kind == event.kind && (!filter.device || *filter.device == event.device);
}

nlohmann::ordered_json EventJson(const TCardEventInfo& event) {
  nlohmann::ordered_json object = {{"time", LocalIsoTime(event.time)},
                                   {"event", EventName(event.kind)}};
  switch (event.kind) {
  // For a search, the event's device field holds the port number.
  case TEventKind::DeviceSearch:
    object["port"] = event.device;
    object["progress"] = event.value;
    break;
  case TEventKind::CardLock:
    object["device"] = event.device;
    object["task"] = event.value;
    break;
  case TEventKind::Progress:
    object["device"] = event.device;
    object["progress"] = event.value;
    break;
  default:
    if (EventHasDevice(event.kind))
      object["device"] = event.device;
  }
  object["text"] = EventLogText(event);
  return object;
}
