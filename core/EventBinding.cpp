/*
 * Turns the card's events, whatever their signatures, into one TCardEventInfo form, handed first
 * to the card's recorder, if there is one, and then to the caller's sink; binding again replaces
 * the earlier handlers.
 */
#include "core/EventBinding.h"

#include "component/DulmoC32.h"
#include "core/Recorder.h"

#include <memory>

void BindEvents(TSmartCard& card, TEventSink sink) {
  // Each handler keeps its own copy of emit, so the sink sits behind a shared pointer and its
  // state stays common to them.
  auto shared = std::make_shared<TEventSink>(std::move(sink));
  const auto emit = [shared, &card](TEventKind kind, int32_t device, int32_t value) {
    const TCardEventInfo event{kind, device, value, {}};
    // A recording takes the event first, with the time it came.
    if (TRecorder* recorder = RecorderOf(card))
      recorder->Event(event);
    // An empty sink is skipped, but the recorder has already had the event.
    if (*shared)
      (*shared)(event);
  };
  const auto cardEvent = [emit](TEventKind kind) {
    return [emit, kind](TObject*, int32_t device) { emit(kind, device, 0); };
  };
  const auto listEvent = [emit](TEventKind kind) {
    // These events name no device, so the 0 here does not mean device 0.
    return [emit, kind](TObject*) { emit(kind, 0, 0); };
  };
  card.OnCardDetect = cardEvent(TEventKind::CardDetect);
  card.OnCardActive = cardEvent(TEventKind::CardActive);
  card.OnCardValid = cardEvent(TEventKind::CardValid);
  card.OnCardInvalid = cardEvent(TEventKind::CardInvalid);
  card.OnCardWait = cardEvent(TEventKind::CardWait);
  card.OnCardLock = [emit](TObject*, int32_t device, int32_t task) {
    emit(TEventKind::CardLock, device, task);
  };
  card.OnDeviceError = cardEvent(TEventKind::DeviceError);
  // The port travels in the device field: COM2 at 50 becomes device 2, value 50.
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
