// The component's events as dulmo shows them and as a script's wait looks
// for them; the records and their binding are the tool core's.
#pragma once

#include "core/EventRecords.h"
#include "script/EventNames.h"

#include <nlohmann/json.hpp>

bool FilterMatches(const TEventFilter& filter, const TCardEventInfo& event);
// {"time", "event", "device" or "port", "task" or "progress", "text"}
nlohmann::ordered_json EventJson(const TCardEventInfo& event);
