#pragma once

// Reading a scenario file for a run. A file that cannot be read (a folder, no
// permission, not there) or holds no command is an error that gives the
// system's reason; a bad line is the parser's "FILE:LINE: what is wrong".

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Scenario.h"

namespace sim::host {

class ScenarioFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws ScenarioFileError, or the parser's ScenarioError for a bad line.
sim::scenario::Scenario loadScenarioFile(const std::string& path);

// True when the scenario has no expectation: it runs, but checks nothing.
bool checksNothing(const sim::scenario::Scenario& scenario);

// The lines at the top of a scenario file that carries its seed: "# seed: N"
// and the command that replays it, "# Replay: epc-host run FILE".
std::string seedHeader(std::uint64_t seed, const std::string& file);

}  // namespace sim::host
