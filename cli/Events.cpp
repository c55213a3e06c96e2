/*
 * Turns one card event into a JSON object whose optional fields follow the event's table row.
 */
#include "cli/Events.h"

#include "cli/Output.h"

nlohmann::ordered_json EventJson(const TCardEventInfo& event) {
  nlohmann::ordered_json object = {{"time", LocalIsoTime(event.time)},
                                   {"event", EventName(event.kind)}};
  const DulmoEventRow& row = DulmoEventOf(event.kind);
  // An event without a place or a value gets no such key, rather than a null.
  if (row.place != DulmoEventPlace::None)
    object[row.place == DulmoEventPlace::Port ? "port" : "device"] = event.device;
  if (row.value != DulmoEventValue::None)
    object[row.value == DulmoEventValue::Task ? "task" : "progress"] = event.value;
  object["text"] = EventLogText(event);
  return object;
}
