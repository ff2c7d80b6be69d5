#pragma once

// Runs a scenario's commands one after the other against a target (the host:
// the module's two interfaces, the simulated engine, the system
// configuration), writes them to the timeline and checks the expectations
// against the event book. Waits let the scenario's clock pass. The first
// expectation that fails ends the run.

#include <optional>
#include <string>

#include "EventBook.h"
#include "Scenario.h"
#include "ScenarioClock.h"
#include "Timeline.h"

namespace sim::scenario {

// Where the commands go.
class ITarget {
  public:
    virtual ~ITarget() = default;
    virtual void call(const Call& call) = 0;
    virtual void engine(const engine::Action& action) = 0;
    virtual void config(const ConfigPlugAndPlay& config) = 0;
};

struct Outcome {
    bool passed = true;
    int held = 0;  // expectations that held
    // "PASS: 12 expectations held" or "FAIL: line 17: expect ... not seen within 5s"
    std::string summary;
};

class Runner {
  public:
    Runner(ITarget& target, EventBook& book, Timeline& timeline, ScenarioClock& clock);

    // Every command in order; stops at the first failed expectation.
    Outcome run(const Scenario& scenario);

    // One command; the failure text ("line 17: expect ...") when it is an
    // expectation that did not hold.
    std::optional<std::string> execute(const Command& command);

    int held() const { return mHeld; }
    static std::string passSummary(int held);

  private:
    ITarget& mTarget;
    EventBook& mBook;
    Timeline& mTimeline;
    ScenarioClock& mClock;
    int mHeld = 0;
};

}  // namespace sim::scenario
