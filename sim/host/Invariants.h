#pragma once

// The module's promises to the controller and to the engine, checked on a
// run of the host on the virtual clock after every scenario command and at
// the end. Most of them are the reference model's (sim/model): every client
// call, every call into a service with its bytes, every error report and the
// named records are judged against what the module was given. What the model
// does not cover stays here:
//  1. after confirmTerminateModule no code of the module runs (no record, no
//     client call, no posted work, no timer); no client call after
//     confirmDisconnectModule;
//  7. the login code and the device text appear in no record or timeline
//     line;
//  9. the reference model: a difference between what it allowed and what the
//     run did, with what it expected and what it saw; its liveness rules
//     (a connect request made after the controller could know of a loss ends
//     in onAccessorConnected, 11520 or a later disconnect request; every
//     disconnect request, requestPing and relay is answered in time) too;
//     after the last command the run goes on until what is owed has come
//     due, so that nothing owed is forgiven by the closing phases.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "EventBook.h"
#include "Reach.h"
#include "Scenario.h"

namespace dml::testing {
class CaptureSink;
}

namespace sim::model {
class ReferenceModel;
}

namespace sim::host {

class Host;

struct Violation {
    int invariant = 0;
    std::string text;
    sim::scenario::Duration at{};
    int line = 0;  // the scenario line after which it was seen; 0 at the end
};

class InvariantMonitor {
  public:
    // Watches the host, which must run on the virtual clock; from before start.
    explicit InvariantMonitor(Host& host);
    ~InvariantMonitor();
    InvariantMonitor(const InvariantMonitor&) = delete;
    InvariantMonitor& operator=(const InvariantMonitor&) = delete;

    // Once the host has started (the secrets are known from its settings).
    void started();
    // Before the host plays a command.
    void beforeCommand(const sim::scenario::Command& command);
    // After a command, and (line 0) once the host has stopped.
    void check(int line);
    // After the last command, before the closing phases: the world runs on
    // until what the model owes has come due (bounded), and each stretch is
    // judged like a step, so that nothing owed is forgiven at the end.
    void letOwedComeDue();
    // The timeline text so far, for the secrets' check at the end.
    void setTimelineText(const std::string* text) { mTimelineText = text; }

    // Commands played so far.
    std::size_t steps() const { return mSteps; }
    // The first violation seen.
    const std::optional<Violation>& violation() const { return mViolation; }
    // Only the invariants `judged` accepts end the run; the first violation
    // of another is kept as a note and the run goes on (real threads, whose
    // order and timing the model cannot always judge).
    void judgeOnly(bool (*judged)(int invariant)) { mJudged = judged; }
    const std::optional<Violation>& note() const { return mNote; }
    // The distinct tuples of link states seen ("accessor/tuif/power").
    const std::set<std::string>& states() const { return mStates; }
    // The reference model's rows, declared and reached.
    const Reach& reach() const { return mReach; }

  private:
    void fail(int invariant, std::string text);
    void onEvent(const sim::scenario::Event& event);
    void checkRecords(bool end);
    // Reads what the run did since the last look and judges it; at the end
    // (after the closing phases) the model's closing checks too.
    void observe(bool end);

    Host& mHost;
    std::unique_ptr<dml::testing::CaptureSink> mCapture;
    Reach mReach;
    std::unique_ptr<sim::model::ReferenceModel> mModel;
    const std::string* mTimelineText = nullptr;
    std::vector<std::string> mScriptTexts;  // the scenario's lines as shown, secrets masked
    std::optional<Violation> mViolation;
    bool (*mJudged)(int invariant) = nullptr;
    std::optional<Violation> mNote;
    int mLine = 0;
    std::size_t mSteps = 0;
    std::set<std::string> mStates;
    std::vector<std::string> mSecrets;

    // Phases and what ran after them.
    bool mDisconnected = false;
    bool mTerminated = false;
    std::size_t mRecordsAtTerminate = 0;
    // What the checks after each step have read already.
    std::size_t mRecordsSeen = 0;
    std::size_t mExchangesSeen = 0;
    std::optional<std::size_t> mRecordsAtUnload;
    std::size_t mEventsSeen = 0;

    // The links' states as the controller heard them, for states().
    std::string mAccessorState = "down";
    std::string mTuifState = "down";
    std::string mPower = "?";
    bool mTuifUp = false;
};

}  // namespace sim::host
