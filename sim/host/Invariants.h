#pragma once

// The module's promises to the controller and to the engine, checked on a
// run of the host on the virtual clock after every scenario command and at
// the end:
//  1. after confirmTerminateModule no code of the module runs (no record, no
//     client call, no posted work, no timer); no client call after
//     confirmDisconnectModule;
//  2. the controller hears each link alternate, and no "connected" after it
//     asked to disconnect, until it asks to connect again;
//  3. the engine never sees two connect sequences of the accessor link at
//     once nor more than five open ports; none is open once a disconnect
//     has completed;
//  4. per connect request at most 12 restarts, each at least 10 s after the
//     one before; error 11520 once, and only after the twelfth restart;
//  5. nothing goes silent: a connect request ends in connected, 11520 or
//     the disconnect asked for, and every requestPing gets one answer within
//     its timeout (the probes queue one behind the other);
//  6. each power command reaches the engine at most once, with the byte
//     image the engine expects;
//  7. the login code and the device text appear in no record or timeline
//     line;
//  8. no fatal report that the run's own stimuli do not explain.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "EventBook.h"
#include "Scenario.h"

namespace dml::testing {
class CaptureSink;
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
    // The timeline text so far, for the secrets' check at the end.
    void setTimelineText(const std::string* text) { mTimelineText = text; }

    // Commands played so far.
    std::size_t steps() const { return mSteps; }
    // The first violation seen.
    const std::optional<Violation>& violation() const { return mViolation; }
    // The distinct tuples of link states seen ("accessor/tuif/power").
    const std::set<std::string>& states() const { return mStates; }

  private:
    void fail(int invariant, std::string text);
    void onEvent(const sim::scenario::Event& event);
    void checkEngine();
    // The times of the connects that one run of restarts made, newest first,
    // ending with the last connect of the log before `end`: connects 10 s
    // apart, with no "connected" report between them.
    std::vector<sim::scenario::Duration> restartRun(
        const std::vector<std::pair<bool, sim::scenario::Duration>>& log, sim::scenario::Duration end) const;
    void checkRecords(bool end);

    Host& mHost;
    std::unique_ptr<dml::testing::CaptureSink> mCapture;
    const std::string* mTimelineText = nullptr;
    std::vector<std::string> mScriptTexts;  // the scenario's lines as shown, secrets masked
    std::optional<Violation> mViolation;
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
    std::size_t mDeviceLogSeen = 0;
    std::size_t mCommandsSeen = 0;
    std::size_t mPortsOpenSeen = 0;
    std::optional<sim::scenario::Duration> mPreviousConnect;
    std::map<std::string, int> mPowerReceived;
    std::optional<std::size_t> mRecordsAtUnload;
    std::size_t mEventsSeen = 0;

    // Accessor link.
    bool mAccessorRequested = false;  // a connect was asked for
    bool mAccessorDisconnectAsked = false;
    bool mAccessorUp = false;
    bool mAccessorPending = false;  // asked, no outcome yet
    int mDisconnectsOwed = 0;
    bool mRetriesUsedUp = false;  // error 11520 came, the device stays connected                  //
                                  // onAccessorDisconnected owed to disconnect requests
    sim::scenario::Duration mAccessorSince{};  // a pending request's time
    // The first connect request since the last disconnect request or error
    // 11520: without a session its restarts reach no engine, and a request
    // made while an attempt fails may be ignored, so only this one bounds the
    // report from below.
    std::optional<sim::scenario::Duration> mFirstConnectSince;
    // When the controller asked to connect or disconnect the accessor link:
    // a connect that follows another within 10 s needs one of them between.
    std::vector<sim::scenario::Duration> mRequestTimes;
    // When the link was reported connected, and when the controller asked to
    // connect a link neither up nor coming up: restarts are counted anew after.
    std::vector<sim::scenario::Duration> mRunBreaks;
    std::size_t mReports11520 = 0;
    bool mDisconnectCompleted = false;
    // TUIF link.
    bool mTuifDisconnectAsked = false;
    bool mTuifUp = false;
    std::string mTuifState = "down";
    std::string mAccessorState = "down";
    std::string mPower = "?";
    // Probes: each one's latest answer time, in request order.
    std::vector<sim::scenario::Duration> mPingDeadlines;
    std::size_t mPingAnswers = 0;
    // Power commands asked for, by kind.
    std::map<std::string, int> mPowerCalls;
    // Stimuli that explain fatal reports.
    bool mOddEvents = false;     // raw events, unknown power levels, console junk
    bool mTuifCommands = false;  // commands that need the TUIF session
};

}  // namespace sim::host
