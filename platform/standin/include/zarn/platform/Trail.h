#pragma once

// The stand-ins' one journal across services: every call a stand-in receives
// from the module, and every delivery it makes to the module, is added here
// with the service's short name, in the order the calls happened, whatever
// the thread. Each stand-in keeps its own journal as well; this one gives a
// watcher the order across services ("sysconfig getModuleConfig EPC Accessor
// -> config 2" before "tuif Connect"). Never given a secret: the stand-ins
// pass no setting value and no data bytes.

#include <cstdint>
#include <functional>
#include <string>

namespace zarn::platform::trail {

// Called for each line, on the calling thread, one line at a time in the
// trail's order; it must not add to the trail itself.
using Listener = std::function<void(uint64_t sequence, const std::string& service, const std::string& line)>;

// Adds a line; numbered from 1 over the process's life.
void add(const std::string& service, const std::string& line);
// An empty listener stops listening.
void setListener(Listener listener);

}  // namespace zarn::platform::trail
