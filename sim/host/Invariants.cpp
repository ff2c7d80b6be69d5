#include "Invariants.h"

#include <algorithm>
#include <chrono>

#include "Host.h"
#include "dml/dus_testing.h"
#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"
#include "zarn/iface/pri2/pri2_testing.h"
#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"
#include "zarn/proglibs/timeservice/testing/VirtualTimeService.h"

namespace sim::host {

namespace {

using namespace std::chrono_literals;
using sim::scenario::Client;
using sim::scenario::Duration;
using zarn::iface::pri2::Phase;

constexpr int kMaxRestarts = 12;
constexpr Duration kRetryPause = 10s;
// A connect request that keeps failing ends within its restarts plus the
// sequences' own time.
constexpr Duration kConnectBound = kMaxRestarts * kRetryPause + 30s;
// How late a probe's answer may come after its timeout.
constexpr Duration kPingSlack = 100ms;
constexpr int32_t kRetriesUsedUp = 11520;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string seconds(Duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3fs", std::chrono::duration<double>(d).count());
    return text;
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02x ", b);
        text += byte;
    }
    if (!text.empty()) text.pop_back();
    return text.empty() ? "(empty)" : text;
}

// Fatal reports the module makes for input the engine or the run gave it.
bool explainedByOddEvents(const std::string& message) {
    static const char* const kPrefixes[] = {"Unexpected suid",
                                            "Invalid size for YS_STSCOMPLETE",
                                            "Received ",
                                            "Unexpected value for PowerLev",
                                            "Not a bootrom message",
                                            "Unknown TuifDeviceState"};
    for (const char* prefix : kPrefixes) {
        if (startsWith(message, prefix)) return true;
    }
    return false;
}

bool explainedByTuifCommands(const std::string& message) {
    return message == "mSession not set" || message == "mStartupService not set";
}

}  // namespace

InvariantMonitor::InvariantMonitor(Host& host)
    : mHost(host), mCapture(std::make_unique<dml::testing::CaptureSink>()) {
    // Told inside the module's work that confirms, so that whatever runs after
    // the confirmation, also in the same drain, counts as after it.
    zarn::iface::pri2::testing::setConfirmationListener([this](const std::string&, Phase phase) {
        if (phase == Phase::Disconnect) {
            // What came before the confirmation is judged as before it.
            check(mLine);
            mDisconnected = true;
        } else if (phase == Phase::Terminate) {
            check(mLine);
            mTerminated = true;
            mRecordsAtTerminate = mCapture->size();
            // Work of the module still queued now runs after the
            // confirmation, whichever order this run's seed gives it.
            if (auto* factory = mHost.deterministic()) {
                for (const auto& queue : factory->busyQueues()) {
                    if (startsWith(queue, "EPC ")) {
                        fail(1, "work of \"" + queue + "\" queued at confirmTerminateModule runs after it");
                    }
                }
            }
            if (auto* virtualTime = dynamic_cast<zarn::proglibs::timeservice::testing::VirtualTimeService*>(
                    mHost.timeService().get())) {
                for (const auto& timer : virtualTime->pendingTimers()) {
                    if (!startsWith(timer.name, "SIM ")) {
                        fail(1, "timer \"" + timer.name +
                                    "\" of the module still pending after confirmTerminateModule");
                    }
                }
            }
        }
    });
    mHost.setBeforeUnload([this] { mRecordsAtUnload = mCapture->size(); });
    if (auto* factory = mHost.deterministic()) {
        factory->setRunObserver([this](const std::string& queue) {
            if (mTerminated && startsWith(queue, "EPC ")) {
                fail(1, "work of \"" + queue + "\" ran after confirmTerminateModule");
            }
        });
    }
}

InvariantMonitor::~InvariantMonitor() {
    zarn::iface::pri2::testing::setConfirmationListener(nullptr);
    mHost.setBeforeUnload(nullptr);
    if (auto* factory = mHost.deterministic()) factory->setRunObserver(nullptr);
}

void InvariantMonitor::started() {
    if (auto* config = mHost.systemConfig()) {
        for (const char* name : {"login.code", "login.device"}) {
            std::string value = config->setting(name);
            if (!value.empty()) mSecrets.push_back(value);
        }
    }
}

void InvariantMonitor::fail(int invariant, std::string text) {
    if (mViolation) return;
    mViolation = Violation{invariant, std::move(text), mHost.clock().now(), mLine};
}

void InvariantMonitor::beforeCommand(const sim::scenario::Command& command) {
    mLine = command.line;
    ++mSteps;
    mScriptTexts.push_back(command.display);
    const Duration now = mHost.clock().now();
    if (auto* call = std::get_if<sim::scenario::Call>(&command.action)) {
        const std::string& op = call->operation;
        if (call->client == Client::Printer) {
            mTuifCommands = true;
            if (op != "sendReboot") ++mPowerCalls[op];
            return;
        }
        if (op == "connectAccessorDevice") {
            // A new request counts its restarts anew when no sequence is under
            // way: before the first, in the pause after a failure or once the
            // retries are used up, and when the link is down; a link still up
            // whose disconnect was asked for is going down, and the module
            // brings it up again after the close as a request of its own. A
            // connected link, and a sequence under way, go on with their own
            // count.
            bool deviceConnected = false;
            if (auto* engine = mHost.engine()) {
                engine->inspect([&](const sim::engine::Engine::Observed& observed) {
                    deviceConnected = !observed.deviceLog.empty() && observed.deviceLog.back().first;
                });
            }
            const bool goingDown = mAccessorUp && mAccessorDisconnectAsked;
            const bool underWay = deviceConnected && !mRetriesUsedUp;
            if (goingDown || (!mAccessorUp && !underWay)) {
                mRunBreaks.push_back(now);
                mRetriesUsedUp = false;
            }
            const bool down = !mAccessorUp || goingDown;
            if (down) {
                mAccessorSince = now;
                mReports11520 = 0;
            }
            mRequestTimes.push_back(now);
            if (!mFirstConnectSince) mFirstConnectSince = now;
            mAccessorRequested = true;
            mAccessorDisconnectAsked = false;
            mDisconnectCompleted = false;
            mAccessorPending = down;
        } else if (op == "disconnectAccessorDevice") {
            mRequestTimes.push_back(now);
            mFirstConnectSince.reset();
            ++mDisconnectsOwed;
            mAccessorDisconnectAsked = true;
            mAccessorPending = false;
        } else if (op == "connectTuifDevice") {
            mTuifDisconnectAsked = false;
        } else if (op == "disconnectTuifDevice") {
            mTuifDisconnectAsked = true;
            mTuifCommands = true;
        } else if (op == "requestPing") {
            uint32_t timeout = call->args.empty() ? 0 : static_cast<uint32_t>(std::stoul(call->args[0]));
            Duration start = mPingDeadlines.empty() ? now : std::max(now, mPingDeadlines.back());
            mPingDeadlines.push_back(start + std::chrono::milliseconds(timeout) + kPingSlack);
        } else if (op == "gotoNormalMode" || op == "getVersions" || op == "enableWatchdog" ||
                   op == "disableWatchdog") {
            mTuifCommands = true;
        }
        return;
    }
    if (auto* engine = std::get_if<sim::scenario::EngineCommand>(&command.action)) {
        namespace e = sim::scenario::engine;
        if (std::holds_alternative<e::RawEvent>(engine->action) ||
            std::holds_alternative<e::Console>(engine->action)) {
            mOddEvents = true;
        } else if (auto* power = std::get_if<e::Power>(&engine->action)) {
            if (power->level > 4) mOddEvents = true;
        }
    }
}

void InvariantMonitor::onEvent(const sim::scenario::Event& event) {
    if (mTerminated) {
        fail(1, "client event " + event.name + " after confirmTerminateModule");
    } else if (mDisconnected && event.client != Client::Connector) {
        fail(1, "client event " + event.name + " after confirmDisconnectModule");
    }
    const std::string& name = event.name;
    if (event.client == Client::Connector) {
        if (name == "report" && !event.args.empty() && event.args[0] == std::to_string(kRetriesUsedUp)) {
            if (++mReports11520 > 1) fail(4, "error 11520 reported twice for one connect request");
            // The twelfth restart failed: the report follows 13 connects of
            // one request, 10 s apart.
            auto observed = mHost.engine() ? mHost.engine()->observed() : sim::engine::Engine::Observed{};
            bool spaced = restartRun(observed.deviceLog, event.at).size() >= kMaxRestarts + 1;
            // Without a session the module's restarts reach no engine: only
            // their twelve pauses since the first request show.
            if (observed.accessorSessions == 0)
                spaced = mFirstConnectSince && event.at - *mFirstConnectSince >= kMaxRestarts * kRetryPause;
            mFirstConnectSince.reset();
            if (!spaced) fail(4, "error 11520 before the twelfth restart, 10 s apart, had failed");
            // A fault-free engine accepts a correct login: only a drawn fault
            // can use the restarts up.
            if (observed.faults == 0) fail(4, "error 11520 from an engine with no fault drawn");
            mAccessorPending = false;
            mRetriesUsedUp = true;
        }
        return;
    }
    if (event.client == Client::Controller) {
        if (name == "onAccessorConnected") {
            if (mAccessorDisconnectAsked)
                fail(2, "onAccessorConnected after the controller asked to disconnect");
            if (mAccessorUp) fail(2, "onAccessorConnected twice without onAccessorDisconnected");
            if (!mAccessorRequested) fail(2, "onAccessorConnected without a connect request");
            mAccessorUp = true;
            mAccessorPending = false;
            mAccessorState = "up";
            mRunBreaks.push_back(event.at);
            // A later loss of the link counts its restarts anew.
            mAccessorSince = event.at;
            mReports11520 = 0;
        } else if (name == "onAccessorDisconnected") {
            mAccessorUp = false;
            // Each disconnect request gets its onAccessorDisconnected. One that
            // comes unasked (a connection error during the sequence ends it
            // so) tells the controller the link is down: a connect request
            // made before has its answer.
            if (mDisconnectsOwed > 0) {
                --mDisconnectsOwed;
            } else {
                mAccessorPending = false;
            }
            mAccessorState = "down";
            if (mAccessorDisconnectAsked) mDisconnectCompleted = true;
        } else if (name == "onTuifConnected") {
            if (mTuifDisconnectAsked)
                fail(2, "onTuifConnected after the controller asked to disconnect the TUIF link");
            if (mTuifUp) fail(2, "onTuifConnected twice without onTuifDisconnected");
            mTuifUp = true;
            mTuifState = "up";
        } else if (name == "onTuifDisconnected") {
            mTuifUp = false;
            mTuifState = "down";
        } else if (name == "onTuifConnecting") {
            if (!mTuifUp) mTuifState = "connecting";
        } else if (name == "onEngineReachable" || name == "onEngineUnreachable") {
            if (++mPingAnswers > mPingDeadlines.size()) fail(5, name + " without a requestPing");
        }
    } else if (event.client == Client::Printer && name == "onPowerStateChanged" && !event.args.empty()) {
        mPower = event.args[0];
    }
    mStates.insert("accessor " + mAccessorState + ", tuif " + mTuifState + ", power " + mPower);
}

std::vector<Duration> InvariantMonitor::restartRun(const std::vector<std::pair<bool, Duration>>& log,
                                                   Duration end) const {
    std::vector<Duration> run;  // newest first
    for (std::size_t i = log.size(); i-- > 0;) {
        if (!log[i].first || log[i].second > end) continue;
        if (!run.empty()) {
            const Duration later = run.back(), at = log[i].second;
            bool breakBetween = std::any_of(mRunBreaks.begin(), mRunBreaks.end(),
                                            [&](Duration t) { return at < t && t <= later; });
            if (later - at < kRetryPause - 1ms || breakBetween) break;
        }
        run.push_back(log[i].second);
    }
    return run;
}

void InvariantMonitor::checkEngine() {
    auto* engine = mHost.engine();
    if (!engine) return;
    // Each step reads only what the engine saw since the last one, so that a
    // run's checks cost no more per step as the run grows.
    engine->inspect([this](const sim::engine::Engine::Observed& observed) {
        if (observed.connectsWhileConnected > 0)
            fail(3, "the engine saw a second connect sequence on a connected device");
        if (observed.portsOpenedTwice > 0 || observed.maxOpenPorts > 5) {
            fail(3, "the engine saw a port opened twice (" + std::to_string(observed.maxOpenPorts) +
                        " open at most)");
        }
        // The module closes its ports itself before the device's disconnect.
        for (; mPortsOpenSeen < observed.portsOpenAtDisconnect.size(); ++mPortsOpenSeen) {
            fail(3, "port still open at disconnectDevice: " + observed.portsOpenAtDisconnect[mPortsOpenSeen]);
        }
        if (mDisconnectCompleted && observed.openPorts > 0) {
            fail(3, std::to_string(observed.openPorts) + " ports still open after the disconnect completed");
        }
        // Restarts of each request, and their pauses: a connect sooner than 10 s
        // after the one before needs a request of the controller between them.
        const auto& log = observed.deviceLog;
        for (; mDeviceLogSeen < log.size(); ++mDeviceLogSeen) {
            if (!log[mDeviceLogSeen].first) continue;
            const Duration at = log[mDeviceLogSeen].second;
            if (mPreviousConnect && at - *mPreviousConnect < kRetryPause - 1ms) {
                const Duration from = *mPreviousConnect;
                bool asked = std::any_of(mRequestTimes.begin(), mRequestTimes.end(),
                                         [&](Duration r) { return from <= r && r <= at; });
                if (!asked) fail(4, "a restart " + seconds(at - from) + " after the one before, not 10s");
            }
            mPreviousConnect = at;
        }
        if (!log.empty()) {
            auto run = restartRun(log, log.back().second);
            if (run.size() > kMaxRestarts + 1)
                fail(4, std::to_string(run.size() - 1) + " restarts for one connect request");
        }
        // Power commands: each image as the engine expects, none more often than asked.
        for (; mCommandsSeen < observed.commands.size(); ++mCommandsSeen) {
            const auto& [suid, bytes] = observed.commands[mCommandsSeen];
            std::string kind;
            bool valid = true;
            if (suid == 0x0300) {
                kind = "sendToStandby";
                valid =
                    bytes == std::vector<uint8_t>{0, 0, 1, 0} || bytes == std::vector<uint8_t>{1, 0, 1, 0};
            } else if (suid == 0x0301 && !bytes.empty() && bytes[0] == 2) {
                kind = "sendToLowPower";
                valid = bytes == std::vector<uint8_t>{2, 0, 0, 0, 2, 0, 0, 0};
            } else if (suid == 0x0301) {
                kind = "sendToSleep";
                valid = bytes == std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0};
            } else if (suid == 0xE002 || suid == 0xE003) {
                kind = suid == 0xE002 ? "sendShutdown" : "sendForcedShutdown";
                valid = bytes.empty();
            } else {
                continue;
            }
            if (!valid) fail(6, kind + " reached the engine as " + hexBytes(bytes));
            if (++mPowerReceived[kind] > mPowerCalls[kind])
                fail(6, kind + " reached the engine more often than asked");
        }
    });
}

void InvariantMonitor::checkRecords(bool end) {
    const std::size_t captured = mCapture->size();
    // Unloading runs the library's destructors: their records do not count.
    std::size_t watched = mRecordsAtUnload ? *mRecordsAtUnload : captured;
    if (mTerminated && watched > mRecordsAtTerminate) {
        auto late = mCapture->recordsFrom(mRecordsAtTerminate);
        if (!late.empty()) {
            fail(1, "record \"" + late.front().message + "\" (" + late.front().function +
                        ") after confirmTerminateModule");
        }
    }
    // The records since the last step: a fatal report is judged when it comes.
    auto fresh = mCapture->recordsFrom(mRecordsSeen);
    mRecordsSeen += fresh.size();
    // A fault at a service's boundary (a service or object that gives
    // nothing, a reply twice, ...) explains the module's fatal reports.
    bool boundaryFaults = false;
    if (auto* engine = mHost.engine()) {
        engine->inspect(
            [&](const sim::engine::Engine::Observed& o) { boundaryFaults = o.boundaryFaults > 0; });
    }
    for (const auto& record : fresh) {
        if (record.kind != dml::testing::RecordKind::Fatal) continue;
        const std::string& message = record.message;
        bool explained = (mOddEvents && explainedByOddEvents(message)) ||
                         (mTuifCommands && explainedByTuifCommands(message)) || boundaryFaults;
        if (!explained) fail(8, "fatal report \"" + message + "\" (" + record.function + ")");
    }
    if (!end) return;
    const auto records = mCapture->records();
    for (const auto& secret : mSecrets) {
        // A scenario whose own numbers or texts hold the digits of a secret
        // (an engine value drawn at random, say) explains where they show.
        if (std::any_of(mScriptTexts.begin(), mScriptTexts.end(),
                        [&](const std::string& text) { return text.find(secret) != std::string::npos; }))
            continue;
        for (const auto& record : records) {
            if (record.message.find(secret) != std::string::npos)
                fail(7, "a secret setting in a diagnostic record");
        }
        if (mTimelineText && mTimelineText->find(secret) != std::string::npos) {
            fail(7, "a secret setting in the timeline");
        }
    }
}

void InvariantMonitor::check(int line) {
    if (line > 0) mLine = line;
    for (const auto& event : mHost.book().history(mEventsSeen)) {
        ++mEventsSeen;
        onEvent(event);
    }
    checkEngine();
    const Duration now = mHost.clock().now();
    if (!mDisconnected) {
        if (mAccessorPending && now - mAccessorSince > kConnectBound) {
            fail(5, "a connect request went silent: no connected, no error 11520 within " +
                        seconds(kConnectBound));
        }
        for (std::size_t i = mPingAnswers; i < mPingDeadlines.size(); ++i) {
            if (now > mPingDeadlines[i]) {
                fail(5, "requestPing number " + std::to_string(i + 1) + " got no answer within its timeout");
                break;
            }
        }
    }
    checkRecords(line == 0);
}

}  // namespace sim::host
