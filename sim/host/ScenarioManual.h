#pragma once

// epc-host-scenario(5), the manual page of the scenario language, made from
// the vocabulary's table and the catalogue of events that the parser reads:
// a command added to the table is in the page of the next build.

#include <string>

namespace sim::host {

// The page in roff (man(7)); `date` is its "Month Year".
std::string scenarioManPage(const std::string& date);

}  // namespace sim::host
