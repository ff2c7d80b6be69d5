#pragma once

// explore --clock real --chaos: the explorer's scenarios on real threads and
// the real time service, with seeded short delays where the threads meet
// (zarn/iface/ao/Chaos.h). The order of real threads is not replayed: a
// finding is the scenario with the seed of its delays, played again a few
// times to count how often it shows.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "Invariants.h"
#include "Options.h"

namespace sim::host {

// The delays of one run, drawn from its seed.
void startChaos(std::uint64_t seed);
void stopChaos();

// What real threads judge: the host itself (0), nothing of the module after
// its termination (1), no secret in a record or the timeline (7), and the
// sanitizers. The timed promises of the reference model and the other
// invariants need the virtual clock's exact time.
bool judgedOnRealThreads(int invariant);

// The options of a chaos exploration: the real clock at a high time scale
// unless one is given.
Options chaosOptions(Options options);

// Writes the finding (scenario, delay seed, replay command) and plays it
// again with the same seed: `again` gives a replay's violation.
void writeChaosFinding(const Options& options, const std::string& file, const std::string& text,
                       std::uint64_t seed, int invariant, const std::string& what,
                       const std::function<std::optional<Violation>()>& again, std::ostream& out);

}  // namespace sim::host
