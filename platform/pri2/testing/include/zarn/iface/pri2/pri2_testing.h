#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "zarn/iface/pri2/Module.h"

// Test controls of the module framework stand-in: what the modules confirmed.
namespace zarn::iface::pri2::testing {

// Every confirmation since the last clear, in the order given, one line each:
// "confirm Register EPC_PROTOCOLS Module".
std::vector<std::string> confirmations();

void clearConfirmations();

// Waits, at most for the timeout, until the module has confirmed the phase at
// least count times since the last clear. For modules that run on real threads;
// false when the time ran out.
bool waitForConfirmation(const std::string& moduleName, Phase phase, std::chrono::milliseconds timeout,
                         size_t count = 1);

// Told of each confirmation as the module gives it, on the module's thread,
// before waitForConfirmation and confirmations see it; an empty function
// removes the listener.
void setConfirmationListener(std::function<void(const std::string& moduleName, Phase phase)> listener);

// Calls the module's operation of the phase, as the framework drives it.
void callPhase(IModule& module, Phase phase);

}  // namespace zarn::iface::pri2::testing
