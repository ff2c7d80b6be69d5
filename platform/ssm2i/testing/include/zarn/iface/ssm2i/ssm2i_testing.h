#pragma once

#include <functional>
#include <string>
#include <vector>

// Test controls of the system state manager stand-in.
namespace zarn::iface::ssm2i::testing {

// Every call since the last clear, in order: "Connect", "getClient EPC Protocols",
// "requestReboot EPC Protocols" (a client's reboot request names its module).
std::vector<std::string> journal();

void clearJournal();

// Called with the module's name on the requesting thread, after the request is
// journalled; an empty function removes the listener.
void setRebootListener(std::function<void(const std::string& moduleName)> listener);

}  // namespace zarn::iface::ssm2i::testing
