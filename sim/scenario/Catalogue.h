#pragma once

// The operations a scenario may call and the events it may expect, by client,
// with the kinds of their arguments: the names are exactly those of the
// module's interfaces (IControllerStateProtocols, IPrinterStateProtocols,
// IControllerState, IPrinterState) and of the connector's error reporter.

#include <string_view>
#include <vector>

#include "Scenario.h"

namespace sim::scenario {

enum class ArgKind { Int32, UInt32, Bool, Text };

struct Signature {
    std::string_view name;
    std::vector<ArgKind> args;
};

// Operations a scenario line may call, as the vocabulary's table lists them;
// setClient among them hands over one of the host's own clients.
const std::vector<Signature>& operations(Client client);
// Events the host's client implementations (and the error reporter) record.
const std::vector<Signature>& events(Client client);

const Signature* findOperation(Client client, std::string_view name);
const Signature* findEvent(Client client, std::string_view name);

// How a usage line shows an argument of the kind ("N", "true|false", ...).
const char* argName(ArgKind kind);

// A printer power value by name, for the timeline ("sleep", "standby", ...).
std::string_view powerValueName(int value);

}  // namespace sim::scenario
