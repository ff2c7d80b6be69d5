// The hub as the model sees it: its clients (a second setClient is a fatal
// report) and the plug-and-play commit, whose outcome every commit is owed,
// with event 11561 first for states 2 and 3, and event 25 and the reboot
// request first for state 0 (the system-log line just before event 25 is
// judged with the records, RecordModel.cpp).

#include <algorithm>

#include "ModelParts.h"
#include "ReferenceModel.h"
#include "dml/dus_testing.h"

namespace sim::model {

using namespace parts;

void ReferenceModel::declareHubRows() {
    for (const char* row : {"plug-and-play: state 0 -> reboot, committed true",
                            "plug-and-play: state 2/3 -> event 11561, committed true",
                            "plug-and-play: other state -> committed false",
                            "lifecycle: connect opens the links", "lifecycle: disconnect closes the links"})
        mReach.declare(row);
}

// The controller sets a client again, the same one or a new one, while one is
// set: the module reports it fatally and keeps the one given. Events go on to
// that client; the host tells one that was replaced from the one in force.
void ReferenceModel::secondClient(const sim::scenario::Call& call, Duration now) {
    const bool controller = call.client == sim::scenario::Client::Controller;
    const std::string row = std::string("hub: a second setClient of the ") +
                            (controller ? "controller-state" : "printer-state") + " client";
    oweFatal(controller ? "mControllerState already set" : "mPrinterState already set", now, row);
    hit(row);
}

// A triggerPlugAndPlayCommit: its outcome is owed.
void ReferenceModel::commitRequest(Duration now) {
    if (mNoConfig) {
        // Without the configuration the commit has no state to read:
        // any outcome but a crash is sound.
        mCommits.push_back({0, 1, 2, 3, mPlugAndPlayState});
    } else {
        mCommits.push_back({mPlugAndPlayState});
    }
    mCommitsEvent.push_back(false);
    // Every commit is answered, whatever its state.
    mCommitsDue.push_back(mNoConfig || mNoSsm ? std::nullopt : std::optional<Duration>(now + kRelayDue));
}

// The configuration's plug-and-play state changes.
void ReferenceModel::plugAndPlayState(int32_t state) {
    mPlugAndPlayState = state;
    // A commit still queued reads the state when it runs.
    for (auto& candidates : mCommits) candidates.insert(state);
}

// The module asks the system state manager for a reboot.
void ReferenceModel::rebootRequest(const sim::scenario::Event& event) {
    // Part of a plug-and-play commit with state 0, before its outcome.
    if (mCommits.empty() || !mCommits.front().count(0)) {
        fail("a reboot request to the system state manager without a plug-and-play commit of state 0",
             event.at);
        return;
    }
    ++mRebootsAsked;
}

// onPlugAndPlayEvent or onPlugAndPlayCommitted for the commit at the head.
void ReferenceModel::commitEvent(const sim::scenario::Event& event) {
    const std::string& name = event.name;
    if (mCommits.empty()) {
        fail("client event " + describe(event.client, event.name, event.args) +
                 " without a triggerPlugAndPlayCommit",
             event.at);
        return;
    }
    auto& candidates = mCommits.front();
    const std::string arg = event.args.empty() ? "" : event.args[0];
    if (name == "onPlugAndPlayEvent") {
        // Only states 2 and 3 give the event, with 11561, before the commit.
        bool allowed = arg == "11561" && (candidates.count(2) || candidates.count(3));
        if (!allowed) {
            fail("client event onPlugAndPlayEvent " + arg + "; expected the commit of state " +
                     std::to_string(*candidates.begin()),
                 event.at);
            return;
        }
        candidates = {2, 3};
        if (!mCommitsEvent.empty()) mCommitsEvent.front() = true;
        return;
    }
    bool any02or3 = candidates.count(0) || candidates.count(2) || candidates.count(3);
    bool other = std::any_of(candidates.begin(), candidates.end(),
                             [](int32_t s) { return s != 0 && s != 2 && s != 3; });
    bool allowed = (arg == "true" && any02or3) || (arg == "false" && other);
    if (!allowed) {
        fail("client event onPlugAndPlayCommitted " + arg + " for plug-and-play state " +
                 std::to_string(*candidates.begin()),
             event.at);
        return;
    }
    // State 0: the system-log line and event 25, then the reboot request,
    // then the outcome.
    const bool onlyZero = candidates.count(0) && !candidates.count(2) && !candidates.count(3);
    // Without the state manager there is no one to ask for the reboot.
    if (arg == "true" && onlyZero && ((mRebootsAsked == 0 && !mNoSsm) || mEvents25 == 0)) {
        fail(std::string("onPlugAndPlayCommitted true for state 0 without ") +
                 (mEvents25 == 0 ? "event report 25" : "the reboot request"),
             event.at);
        return;
    }
    // States 2 and 3 give onPlugAndPlayEvent 11561 before the outcome.
    const bool eventSeen = !mCommitsEvent.empty() && mCommitsEvent.front();
    if (arg == "true" && !candidates.count(0) && !eventSeen) {
        fail("onPlugAndPlayCommitted true for plug-and-play state " + std::to_string(*candidates.begin()) +
                 " without onPlugAndPlayEvent 11561 before it",
             event.at);
        return;
    }
    if (arg == "true" && candidates.count(0)) {
        if (mRebootsAsked > 0) --mRebootsAsked;
        if (mEvents25 > 0) --mEvents25;
    }
    if (arg == "false")
        hit("plug-and-play: other state -> committed false");
    else if (candidates.count(0) && !candidates.count(2) && !candidates.count(3))
        hit("plug-and-play: state 0 -> reboot, committed true");
    else
        hit("plug-and-play: state 2/3 -> event 11561, committed true");
    mCommits.pop_front();
    if (!mCommitsDue.empty()) mCommitsDue.pop_front();
    if (!mCommitsEvent.empty()) mCommitsEvent.pop_front();
}

// An event report: only a commit of state 0 gives one (25).
void ReferenceModel::commitRecord(const dml::testing::Record& record, Duration now) {
    bool commit = record.event == 25 && record.message == "Plug and play finished, reboot required.";
    if (!commit || mCommits.empty() || !mCommits.front().count(0))
        fail("event report " + std::to_string(record.event) + " \"" + record.message +
                 "\" without a commit of state 0",
             now);
    else
        ++mEvents25;
}

// A commit whose outcome is overdue; true when one is.
bool ReferenceModel::commitSettle(Duration now) {
    for (const auto& due : mCommitsDue) {
        if (due && now > *due) {
            fail(
                "expected onPlugAndPlayCommitted for a triggerPlugAndPlayCommit (every state is answered, "
                "false for a state other than 0, 2 and 3); not seen: owed since " +
                    secondsText(*due - kRelayDue) + " by \"plug-and-play: other state -> committed false\"",
                now);
            return true;
        }
    }
    return false;
}

}  // namespace sim::model
