#pragma once

// What a run leaves for its reports: every timeline line with its scenario
// time, and the result of every expectation. The timeline and the runner hand
// them to an observer; RunRecord keeps them for the JUnit, JSON and picture
// writers. Times are seconds of scenario time, as the timeline prints them.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Scenario.h"

namespace sim::scenario {

// One timeline line. Client events also keep their client, name and
// arguments, so that a picture can follow the links' states.
struct TimelineEntry {
    double at = 0;
    std::string side;   // "controller", "printer", "connector", "engine", "host", "config", "expect"
    std::string arrow;  // "->" scripted, "<-" answer or event, "ok" / "!!" expectation, "--" note
    std::string text;
    // A line of the scenario or of the host's own script (Timeline::command):
    // a call of the module, a stimulus, a setting; not what the engine did.
    bool scripted = false;
    std::optional<Client> client;  // set for client events
    std::string event;
    std::vector<std::string> args;
};

// An event the expected client had received when its expectation failed.
struct SeenEvent {
    double at = 0;
    std::string text;  // as the timeline shows it: "onPowerStateChanged 3 (sleep)"
};

struct ExpectationResult {
    std::string file;
    int line = 0;
    std::string display;  // "expect controller onAccessorConnected"
    Client client = Client::Controller;
    bool held = false;
    double opened = 0;       // when the expectation started to wait
    double at = 0;           // when it held or failed
    double realSeconds = 0;  // how long it waited on the wall clock
    // The event it matched: the one an expectation took, the one that broke
    // an "expect no".
    std::optional<SeenEvent> seen;
    // "FILE:LINE: expect ... not seen within 1s"; empty when it held.
    std::string failure;
    // The client's unconsumed events at the failure, oldest first (at most
    // kRecentEvents): what it did receive in place of the expected one.
    std::vector<SeenEvent> recent;
};

inline constexpr std::size_t kRecentEvents = 6;

class TimelineObserver {
  public:
    virtual ~TimelineObserver() = default;
    // Any thread; one call at a time.
    virtual void onLine(const TimelineEntry& entry) = 0;
};

class ExpectationObserver {
  public:
    virtual ~ExpectationObserver() = default;
    virtual void onExpectation(const ExpectationResult& result) = 0;
};

// "  received in the window: 0.412s onEngineReachable, ..." lines of a
// failure, indented for the timeline; empty when the result held.
std::vector<std::string> failureDetails(const ExpectationResult& result);

// How a run was made, for the reports: enough to make it again.
struct RunFacts {
    std::optional<std::uint64_t> seed;  // none: the posting order, or the real clock
    std::string clock;                  // "virtual" or "real"
    double timeScale = 1;
    std::string replay;      // "epc-host run --seed 7 a.scn"
    std::string settings;    // the settings file read
    std::string version;     // "epc-host 0.3.0 (...)"
    std::string started;     // "2026-01-02T10:11:12", UTC
    double realSeconds = 0;  // wall-clock time the run took
};

// An expectation of the scenario, whether the run reached it or not.
struct PlannedExpectation {
    int line = 0;
    std::string display;
    Client client = Client::Controller;
};

// One scenario file's run, as the reports show it.
class RunRecord : public TimelineObserver, public ExpectationObserver {
  public:
    explicit RunRecord(std::string file) : mFile(std::move(file)) {}

    void onLine(const TimelineEntry& entry) override;
    void onExpectation(const ExpectationResult& result) override;

    // The run's end: 0 passed, 1 an expectation or the host failed, 2 the
    // scenario or the options were bad.
    void finish(int status, std::string summary, double seconds);

    const std::string& file() const { return mFile; }
    std::vector<TimelineEntry> entries() const;
    std::vector<ExpectationResult> results() const;
    int status() const;
    std::string summary() const;
    double seconds() const;  // scenario time the run took

    // Set by the host around the run.
    void setFacts(RunFacts facts);
    RunFacts facts() const;
    void setPlanned(std::vector<PlannedExpectation> planned);
    std::vector<PlannedExpectation> planned() const;

  private:
    const std::string mFile;
    mutable std::mutex mMutex;
    std::vector<TimelineEntry> mEntries;
    std::vector<ExpectationResult> mResults;
    int mStatus = 0;
    std::string mSummary;
    double mSeconds = 0;
    RunFacts mFacts;
    std::vector<PlannedExpectation> mPlanned;
};

}  // namespace sim::scenario
