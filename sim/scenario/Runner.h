#pragma once

// Runs a scenario's commands one after the other against a target (the host:
// the module's two interfaces, the simulated engine, the system
// configuration), writes them to the timeline and checks the expectations
// against the event book. Waits let the scenario's clock pass. The first
// expectation that fails ends the run.

#include <chrono>
#include <optional>
#include <string>

#include "EventBook.h"
#include "Report.h"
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
    // "PASS: 12 expectations held" or "FAIL: FILE:17: expect ... not seen within 5s"
    std::string summary;
};

class Runner {
  public:
    Runner(ITarget& target, EventBook& book, Timeline& timeline, ScenarioClock& clock);

    // Every command in order; stops at the first failed expectation.
    Outcome run(const Scenario& scenario);

    // One command; the failure text ("FILE:17: expect ...") when it is an
    // expectation that did not hold.
    std::optional<std::string> execute(const Command& command);

    int held() const { return mHeld; }
    // Expectations run so far, held or not.
    int expectations() const { return mExpectations; }
    static std::string passSummary(int held);

    // The file named in failure texts; run() sets it to the scenario's.
    void setFileName(std::string fileName) { mFile = std::move(fileName); }
    // Each expectation's result also goes to the observer; nullptr removes it.
    void setObserver(ExpectationObserver* observer) { mObserver = observer; }

  private:
    std::string lineText(const Command& command) const;
    // Writes the expectation's timeline line (and a failure's details) and
    // tells the observer, with the event it matched; gives the failure text back, "FILE:LINE: " and the
    // reason it failed, when there is a reason.
    std::optional<std::string> result(const Command& command, Client client, double opened,
                                      std::optional<std::string> reason,
                                      const std::optional<Event>& seen = std::nullopt);

    ITarget& mTarget;
    EventBook& mBook;
    Timeline& mTimeline;
    ScenarioClock& mClock;
    int mHeld = 0;
    int mExpectations = 0;
    std::string mFile;
    ExpectationObserver* mObserver = nullptr;
    // When the expectation under way began to wait, on the wall clock.
    std::chrono::steady_clock::time_point mWallOpened;
};

}  // namespace sim::scenario
