// The binding of TSmartCard's twelve events to records: every front end
// gets its events through this one place.
#pragma once

#include "core/EventRecords.h"

class TSmartCard;

// Binds every event of card to sink; the records come without a time.
// Binding again replaces the sink.
void BindEvents(TSmartCard& card, TEventSink sink);
