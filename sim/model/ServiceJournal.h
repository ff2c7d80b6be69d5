#pragma once

// The reference model's judge of what the module hands the platform's
// services, read from the stand-ins' one journal across services (the
// engine's Exchange::Kind::Service lines, in the order the calls happened).
// A small state and a rule per line:
//  - names: every session, client, configuration, active object and timer
//    the module asks for carries the name the module promises ("EPC",
//    "DDIPrinterReadyClient", "EPC Protocols", "EPC Accessor", "EPC Tavik
//    Retry Accessor Connection" for 10000 ms with 0);
//  - the engine numbers: every successful login reply's versions reach the
//    accessor's configuration, decoded, before the next port opens;
//  - timers: a cancel names a timer the module started, after a disconnect
//    request or the service's own cancel report; a controller's accessor
//    disconnect request cancels the retry timer pending when it was made, so
//    that timer never expires well after the request;
//  - orders across services: the connect phase starts the components in the
//    order accessor, TUIF, board, FMVL, probe, and the disconnect phase stops
//    FMVL, board, TUIF and the accessor, then lets go of its own
//    configuration; what a phase started or stopped is owed by its
//    confirmation, and nothing is registered or created between the phases;
//  - the connector: the register phase hands it both state interfaces, the
//    terminate phase empty owners for both, the controller-state one first,
//    each before its confirmation, and no other phase hands it anything;
//  - FMVL's sinks: each request hands the session the link opened a sink no
//    request handed it before.
// It says nothing until it has seen the trail's first line, so a run fed by
// hand without a trail is judged by the other rows alone.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Engine.h"
#include "Reach.h"
#include "Scenario.h"

namespace sim::model {

class ServiceJournal {
  public:
    // The engine's and the controller's addresses on the engine link, as the
    // settings give them.
    ServiceJournal(sim::host::Reach& reach, std::string engineAddress, std::string controllerAddress);

    // Every exchange, in the engine's order: the trail's lines are judged,
    // the accessor's login messages and replies are noted for the engine
    // numbers.
    void observe(const sim::engine::Engine::Exchange& exchange);
    // A controller request as played (disconnect requests allow a timer's
    // cancel).
    void command(const sim::scenario::Command& command, sim::scenario::Duration now);

    // The first rule broken, with what was expected and what was seen.
    const std::optional<std::string>& finding() const { return mFinding; }

  private:
    // The component a start or stop line belongs to, in the order the
    // phases fix.
    enum Part { Hub = 0, Accessor = 1, Tuif = 2, Board = 3, Fmvl = 4, Probe = 5 };
    enum class Phase { Loaded, Connecting, Connected, Disconnecting, Disconnected };
    // The phases that hand the connector the state interfaces and withdraw them.
    enum class Handover { None, Registering, Terminating };

    // The trail's services, told apart once per line: the rules compare
    // these, and name the service by the trail's text (`serviceName`).
    enum class Service {
        Pri2,
        Timeservice,
        Connector,
        Sysconfig,
        Accessor,
        Ao,
        Ssm,
        Tuif,
        Transfer,
        Fmvl,
        Other
    };
    static Service serviceOf(std::string_view serviceName);

    void line(Service service, std::string_view serviceName, std::string_view text);
    void connectLine(Service service, std::string_view serviceName, std::string_view text);
    void disconnectLine(Service service, std::string_view serviceName, std::string_view text);
    void timerLine(std::string_view text);
    // The connector's state interfaces and the FMVL requests' sinks.
    void connectorLine(const std::string& text);
    void handoverConfirmed(Handover phase);
    void fmvlRequestLine(const std::string& text);
    void connectConfirmed();
    void disconnectConfirmed();
    // A line of the part at this place of the phase's order.
    void inOrder(int part, const std::string& what);
    void fail(const std::string& text);
    void hit(std::string_view row) { mReach.hit(row); }

    sim::host::Reach& mReach;
    const std::string mEngineAddress;
    const std::string mControllerAddress;
    std::optional<std::string> mFinding;
    // The connector's answer to isEngineLocal, once asked.
    std::optional<bool> mEngineLocal;
    bool mTrailSeen = false;
    Phase mPhase = Phase::Loaded;
    // The order of the phase under way: the last part seen, and the line.
    int mLastPart = Hub;
    std::string mLastLine;

    // What the connect phase was given and started.
    int mConfigConnects = 0;  // sysconfig Connect lines in the connect phase
    bool mHubConfigGiven = false;
    bool mAccessorConfigGiven = false;
    int mHubConfig = 0;       // the module's own configuration, by the service's number
    int mAccessorConfig = 0;  // the accessor's
    bool mSsmGiven = false;
    std::map<int, bool> mCreated;  // part -> its active object created in this phase
    bool mAccessorGiven = false;
    bool mAccessorSessionAsked = false;
    bool mAccessorSession = false;
    bool mAccessorEpcSet = false;
    bool mTimeServiceAsked = false;
    bool mTuifGiven = false;
    bool mTuifSessionAsked = false;
    bool mTuifSession = false;
    bool mTransferGiven = false;
    std::optional<int> mPrinterReadyClient;  // the client number registered
    bool mFmvlGiven = false;
    bool mFmvlSessionAsked = false;
    std::optional<int> mFmvlSession;

    // What the disconnect phase stopped.
    bool mFmvlReleased = false;
    bool mUnregistered = false;
    bool mTuifUnregistered = false;
    bool mTuifClosed = false;
    bool mAccessorReleased = false;
    bool mAccessorDetached = false;
    bool mAccessorClosed = false;
    bool mHubReleased = false;

    // Engine numbers: the login messages by number, the numbers each
    // successful login reply owes, and whether they came since.
    std::set<int32_t> mLoginMessages;
    int32_t mLatestLogin = -1;              // the live attempt's login message
    std::set<std::string> mNumbersAllowed;  // "1 2 3 4"
    bool mNumbersOwed = false;
    std::string mNumbersExpected;

    // Timers of the module: started (by handle) and not yet expired or
    // reported cancelled; those reported cancelled; disconnect requests not
    // yet used by a cancel.
    std::set<int32_t> mTimersStarted;
    std::set<int32_t> mTimersCancelReported;
    int mDisconnectRequests = 0;
    // Retry timers started and neither expired nor cancelled, and those a
    // controller's accessor disconnect request owes a cancel, with the time
    // of the request.
    std::set<int32_t> mTimersPending;
    std::map<int32_t, sim::scenario::Duration> mCancelOwed;
    // The register or terminate phase under way, and what it handed the
    // connector: "controller set", "printer empty", in order.
    Handover mHandover = Handover::None;
    std::vector<std::string> mHandedOver;

    // The sinks FMVL requests handed the session, by the service's number.
    std::set<int> mSinks;

    // The time of the trail's latest line.
    sim::scenario::Duration mNow{};
};

}  // namespace sim::model
