#pragma once

#include <functional>
#include <string>
#include <vector>

// Test controls of the system state manager stand-in. The journal is kept
// here, not in the stand-in: it starts with the first call of journal() or
// clearJournal() in the process and lives until the process ends, so a test
// clears it before the calls it reads.
namespace zarn::iface::ssm2i::testing {

// Every call since the last clear, in order: "Connect", "getClient EPC Protocols",
// "requestReboot EPC Protocols" (a client's reboot request names its module).
std::vector<std::string> journal();

void clearJournal();

// Called with the module's name on the requesting thread, after the request is
// journalled; an empty function removes the listener. It keeps no journal.
// While set, ISsmManager::Connect, ISsmManager::getClient give an empty owner
// (still journalled).
void setFailures(bool connect, bool getClient);

void setRebootListener(std::function<void(const std::string& moduleName)> listener);

}  // namespace zarn::iface::ssm2i::testing
