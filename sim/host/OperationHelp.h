#pragma once

// "help OPERATION": what a scenario line can do with an operation or event of
// the module's interfaces, from the scenario vocabulary's signatures.

#include <optional>
#include <string>

namespace sim::host {

// The lines that explain the name (an operation of either client, an event
// of any side), or nothing when no operation or event has that name.
std::optional<std::string> operationHelp(const std::string& name);

}  // namespace sim::host
