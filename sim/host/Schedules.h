#pragma once

// The systematic scheduler of one scenario on the virtual clock. A schedule is
// the list of the scheduler's choices that depart from the posting order,
// each at its choice point (the n-th time the scheduler had more than one
// runnable queue, or could let the clock come before queued work).
//
// run --schedules all enumerates the schedules of up to --bound departures
// (iterative context bounding: every schedule of one departure, then of two),
// each a run of its own judged as a seeded run is. Sleep sets leave out the
// schedules that only reorder two items that commute: items of different
// queues of which neither posts to the other's queue nor to a queue the other
// posts to, and neither arms or cancels a timer or makes or releases an
// object. run --schedules pct:D draws --runs schedules by PCT of depth D. A
// violation is written with its "# schedule:" line, which `run` replays.

#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "Options.h"
#include "Scenario.h"

namespace zarn::iface::ao::testing {
class IScheduleChooser;
}

namespace sim::host {

// Choice point -> the option taken there (an index among the runnable queues
// in order of creation; at a choice of the clock, 1 is the clock).
using Schedule = std::map<std::size_t, std::size_t>;

// "12:1 40:2"; "none" for the posting order.
std::string formatSchedule(const Schedule& schedule);
// The text of a "# schedule:" line (its form checked by the parser).
Schedule parseSchedule(const std::string& text);

// A chooser that takes the schedule's departures and the posting order
// elsewhere.
std::shared_ptr<zarn::iface::ao::testing::IScheduleChooser> replayChooser(const std::string& text);

// run --schedules all|pct:D for one scenario: gives the exit status (0 no
// violation, 1 one, 3 the budget ran out first).
int runSchedules(const Options& options, const std::string& exeDir, const sim::scenario::Scenario& scenario,
                 std::ostream& out);

}  // namespace sim::host
