// What a simulated device says of itself: the scenario lines that declare
// it, and the replies of Device,Info,Attributes, and Device,Info,Features,
// built from them as explain/ReaderFacts.h lays the lines out.
//
//   attribute <device> <label>: <value>    e.g. attribute 0 Max IFSD: 254
//   feature <device> <name> <code>         e.g. feature 0 FEATURE_VERIFY_PIN_DIRECT 0x42330006
//   feature <device> none                  a feature list without features
//   property <device> <name> <value>       e.g. property 0 dwMaxAPDUDataSize 261
//   property <device> none                 no properties
//   apdudelay <device> <ms>                the card's time for each APDU command
#pragma once

#include "server/sim/Scenario.h"

#include <string>
#include <string_view>

namespace simserver {

constexpr uint32_t MaxApduDelayMs = 10000;

// Whether keyword starts a line of those above.
bool IsFactKeyword(std::string_view keyword);
// Reads such a line's words after the device into facts; false with the
// problem otherwise.
bool ParseFact(std::string_view keyword, std::string_view rest, ScenarioFacts& facts,
               std::string& problem);

// The replies, CR LF after each line; facts null: nothing declared.
std::string AttributesReply(const ScenarioFacts* facts);
std::string FeaturesReply(const ScenarioFacts* facts);

} // namespace simserver
