#include "cli/Events.h"

#include "cli/Output.h"
#include "component/DulmoC32.h"

#include <memory>

void BindEvents(TSmartCard& card, TEventSink sink) {
  auto shared = std::make_shared<TEventSink>(std::move(sink));
  const auto emit = [shared](TEventKind kind, int32_t device, int32_t value) {
    (*shared)({kind, device, value, {}});
  };
  const auto cardEvent = [emit](TEventKind kind) {
    return [emit, kind](TObject*, int32_t device) { emit(kind, device, 0); };
  };
  const auto listEvent = [emit](TEventKind kind) {
    return [emit, kind](TObject*) { emit(kind, 0, 0); };
  };
  card.OnCardDetect = cardEvent(TEventKind::CardDetect);
  card.OnCardActive = cardEvent(TEventKind::CardActive);
  card.OnCardValid = cardEvent(TEventKind::CardValid);
  card.OnCardInvalid = cardEvent(TEventKind::CardInvalid);
  card.OnCardWait = cardEvent(TEventKind::CardWait);
  card.OnDeviceError = cardEvent(TEventKind::DeviceError);
  card.OnCardLock = [emit](TObject*, int32_t device, int32_t task) {
    emit(TEventKind::CardLock, device, task);
  };
  card.OnDeviceSearch = [emit](TObject*, int32_t port, int32_t progress) {
    emit(TEventKind::DeviceSearch, port, progress);
  };
  card.OnProgress = [emit](TObject*, int32_t device, int32_t progress) {
    emit(TEventKind::Progress, device, progress);
  };
  card.OnCardInfoChange = listEvent(TEventKind::CardInfoChange);
  card.OnTaskListChange = listEvent(TEventKind::TaskListChange);
  card.OnDeviceListChange = listEvent(TEventKind::DeviceListChange);
}

std::string EventLogText(const TCardEventInfo& event) {
  return EventLogLine(event.kind, event.device, event.value);
}

bool FilterMatches(const TEventFilter& filter, const TCardEventInfo& event) {
  return filter.kind == event.kind && (!filter.device || *filter.device == event.device);
}

nlohmann::ordered_json EventJson(const TCardEventInfo& event) {
  nlohmann::ordered_json object = {{"time", LocalIsoTime(event.time)},
                                   {"event", EventName(event.kind)}};
  switch (event.kind) {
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
