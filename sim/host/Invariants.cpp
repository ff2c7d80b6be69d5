#include "Invariants.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "Host.h"
#include "ReferenceModel.h"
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

// How long a run goes on after its last command for what is owed to come
// due: longer than a connect request's own bound (its twelve restarts and
// their sequences), so that one made last is judged too.
constexpr Duration kRunOnBound = 10min;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The login token's length for the settings' name and device: the name, "+",
// the device text rounded up to a multiple of 8, each cut to 32.
int tokenLength(const std::string& name, std::size_t deviceLength) {
    std::size_t n = std::min<std::size_t>(name.size(), 32);
    std::size_t d = std::min<std::size_t>(deviceLength, 32);
    return static_cast<int>(n + 1 + (d + 7) / 8 * 8);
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
            if (mModel) mModel->moduleDisconnected(mHost.clock().now());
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
    mHost.watchSecondClientReports([capture = mCapture.get()](Client client) {
        const std::string message =
            client == Client::Controller ? "mControllerState already set" : "mPrinterState already set";
        const auto fatals = capture->fatals();
        return static_cast<std::size_t>(
            std::count_if(fatals.begin(), fatals.end(), [&](const auto& r) { return r.message == message; }));
    });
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
    mHost.watchSecondClientReports(nullptr);
    if (auto* factory = mHost.deterministic()) factory->setRunObserver(nullptr);
}

namespace {

// Whether a secret shows in the timeline outside the engine's notes of what
// it does to the module ("engine -> ..."): those are the scenario's stimuli
// and their values (a drawn echo status, say), never the module's output,
// and a short secret of digits may be part of such a number by chance.
bool timelineShows(const std::string& timeline, const std::string& secret) {
    std::size_t begin = 0;
    while (begin < timeline.size()) {
        std::size_t end = timeline.find('\n', begin);
        if (end == std::string::npos) end = timeline.size();
        const std::string_view line(timeline.data() + begin, end - begin);
        const bool stimulus = line.find(" engine      -> ") != std::string_view::npos;
        if (!stimulus && line.find(secret) != std::string_view::npos) return true;
        begin = end + 1;
    }
    return false;
}

}  // namespace

void InvariantMonitor::started() {
    sim::model::ModelSettings settings;
    settings.traceLevel = dml::testing::control::traceLevel();
    if (auto* config = mHost.systemConfig()) {
        for (const char* name : {"login.code", "login.device"}) {
            std::string value = config->setting(name);
            if (!value.empty()) mSecrets.push_back(value);
        }
        settings.engineAddress = config->setting("engine.address");
        settings.controllerAddress = config->setting("controller.address");
        settings.tokenLength =
            tokenLength(config->setting("login.name"), config->setting("login.device").size());
        settings.loginName = config->setting("login.name");
    }
    mModel = std::make_unique<sim::model::ReferenceModel>(settings, mReach);
    // Services that refuse from the start did so before the links opened.
    for (const auto& stimulus : mHost.startupStimuli()) mModel->engineStimulus(stimulus);
    mModel->moduleConnected(mHost.clock().now());
}

void InvariantMonitor::fail(int invariant, std::string text) {
    if (mViolation) return;
    if (mJudged && !mJudged(invariant)) {
        if (!mNote) mNote = Violation{invariant, std::move(text), mHost.clock().now(), mLine};
        return;
    }
    mViolation = Violation{invariant, std::move(text), mHost.clock().now(), mLine};
}

void InvariantMonitor::beforeCommand(const sim::scenario::Command& command) {
    mLine = command.line;
    ++mSteps;
    mScriptTexts.push_back(command.display);
    if (mModel) mModel->command(command, mHost.clock().now());
}

void InvariantMonitor::onEvent(const sim::scenario::Event& event) {
    if (mTerminated) {
        fail(1, "client event " + event.name + " after confirmTerminateModule");
    } else if (mDisconnected && event.client != Client::Connector) {
        fail(1, "client event " + event.name + " after confirmDisconnectModule");
    }
    if (mModel) mModel->clientEvent(event);
    const std::string& name = event.name;
    if (event.client == Client::Controller) {
        if (name == "onAccessorConnected") {
            mAccessorState = "up";
        } else if (name == "onAccessorDisconnected") {
            mAccessorState = "down";
        } else if (name == "onTuifConnected") {
            mTuifUp = true;
            mTuifState = "up";
        } else if (name == "onTuifDisconnected") {
            mTuifUp = false;
            mTuifState = "down";
        } else if (name == "onTuifConnecting") {
            if (!mTuifUp) mTuifState = "connecting";
        }
    } else if (event.client == Client::Printer && name == "onPowerStateChanged" && !event.args.empty()) {
        mPower = event.args[0];
    }
    mStates.insert("accessor " + mAccessorState + ", tuif " + mTuifState + ", power " + mPower);
}

void InvariantMonitor::checkRecords(bool end) {
    const std::size_t captured = mCapture->size();
    // Unloading runs the library's destructors: their records do not count.
    std::size_t watched = mRecordsAtUnload ? *mRecordsAtUnload : captured;
    if (mTerminated && watched > mRecordsAtTerminate) {
        // The FMVL service answers a status request on the reply sink it was
        // handed and still holds, whenever it likes: the sink's trace is the
        // service calling in, not the module running on its own.
        constexpr std::string_view sink = "StatusReplySink::reportStatus";
        const dml::testing::Record* late = nullptr;
        mCapture->visitFrom(mRecordsAtTerminate, [&](std::size_t index, const dml::testing::Record& record) {
            if (late || index >= watched) return;
            const std::string_view function = record.function;
            if (function.size() >= sink.size() && function.substr(function.size() - sink.size()) == sink)
                return;
            late = &record;
        });
        if (late) {
            fail(1, "record \"" + late->message + "\" (" + late->function + ") after confirmTerminateModule");
        }
    }
    // The records since the last step, each judged by the model when it
    // comes. Those of the library's own destructors at unloading do not count.
    const auto now = mHost.clock().now();
    mCapture->visitFrom(mRecordsSeen, [&](std::size_t index, const dml::testing::Record& record) {
        mRecordsSeen = index + 1;
        if (mRecordsAtUnload && index >= *mRecordsAtUnload) return;
        if (mModel) mModel->record(record, now);
    });
    if (!end) return;
    for (const auto& secret : mSecrets) {
        // A scenario whose own numbers or texts hold the digits of a secret
        // (an engine value drawn at random, say) explains where they show.
        if (std::any_of(mScriptTexts.begin(), mScriptTexts.end(),
                        [&](const std::string& text) { return text.find(secret) != std::string::npos; }))
            continue;
        mCapture->visitFrom(0, [&](std::size_t, const dml::testing::Record& record) {
            if (record.message.find(secret) != std::string::npos)
                fail(7, "a secret setting in a diagnostic record");
        });
        if (mTimelineText && timelineShows(*mTimelineText, secret))
            fail(7, "a secret setting in the timeline");
    }
}

void InvariantMonitor::check(int line) {
    if (line > 0) mLine = line;
    observe(line == 0);
}

void InvariantMonitor::letOwedComeDue() {
    if (!mModel || !mHost.deterministic()) return;
    const Duration end = mHost.clock().now() + kRunOnBound;
    while (!mViolation) {
        const auto until = mModel->nextDue();
        const Duration now = mHost.clock().now();
        if (!until || now >= end) return;
        // Just past the next due time: what is still missing then is overdue.
        mHost.clock().pass(std::min(std::max(*until, now) + 1ms, end));
        observe(false);
    }
}

void InvariantMonitor::observe(bool end) {
    // What the services saw first: the engine side explains the client calls
    // and the records that follow from it in the same step.
    if (auto* engine = mHost.engine(); engine && mModel) {
        // Only what came since the last step is read.
        engine->inspect([this](const sim::engine::Engine::Observed& observed) {
            for (; mExchangesSeen < observed.exchanges.size(); ++mExchangesSeen)
                mModel->exchange(observed.exchanges[mExchangesSeen]);
        });
    }
    checkRecords(end);
    for (const auto& event : mHost.book().history(mEventsSeen)) {
        ++mEventsSeen;
        onEvent(event);
    }
    if (mModel) {
        const auto now = mHost.clock().now();
        if (end) {
            mModel->finish(now);
        } else {
            mModel->settle(now);
        }
        if (const auto& finding = mModel->finding()) fail(9, finding->text);
    }
}

}  // namespace sim::host
