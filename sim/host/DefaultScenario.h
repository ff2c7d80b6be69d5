#pragma once

// The scenario epc-host runs when none is given: scenarios/default.scn, built in.

namespace sim::host {

extern const char* const kDefaultScenarioName;
extern const char* const kDefaultScenarioText;

}  // namespace sim::host
