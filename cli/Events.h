// The component's events as dulmo's JSON shows them; the records and
// their binding are the tool core's, their names the script library's.
#pragma once

#include "core/EventRecords.h"
#include "script/EventNames.h"

#include <nlohmann/json.hpp>

// {"time", "event", "device" or "port", "task" or "progress", "text"}
nlohmann::ordered_json EventJson(const TCardEventInfo& event);
