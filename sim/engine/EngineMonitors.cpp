// The engine's small links: the transfer service tells the printer-ready
// client that it is connected, the FMVL service answers each status request,
// and the engine answers the probe's ICMP echo unless a scenario has made it
// unreachable (the echo then waits its whole timeout, as on the wire).

#include <cerrno>
#include <optional>
#include <sstream>

#include "Engine.h"
#include "icmpapi/testing/FakeIcmp.h"
#include "zarn/iface/fmvli/testing/FakeFmvl.h"
#include "zarn/iface/transferi/testing/FakeTransfer.h"

namespace sim::engine {

namespace {

using icmpapi::testing::EchoAnswer;
using icmpapi::testing::EchoRequest;
using zarn::iface::fmvli::Status;
using zarn::iface::fmvli::testing::FakeFmvl;
using zarn::iface::transferi::testing::FakeTransfer;

// The statuses the FMVL service reports for its two requests.
constexpr Status kStatus1 = Status::Ready;
constexpr Status kStatus2 = Status::Idle;

const char* statusName(Status status) {
    switch (status) {
        case Status::Unknown:
            return "Unknown";
        case Status::Idle:
            return "Idle";
        case Status::Busy:
            return "Busy";
        case Status::Ready:
            return "Ready";
        case Status::Error:
            return "Error";
    }
    return "?";
}

}  // namespace

// The transfer service tells its status clients that it is connected or
// disconnected: one delivery per client registered.
void Engine::notifyTransfer(bool connected) {
    Exchange delivered;
    delivered.kind = Exchange::Kind::Transfer;
    delivered.text = connected ? "notify connected" : "notify disconnected";
    delivered.number = static_cast<int32_t>(mTransfer->registeredCount());
    exchange(std::move(delivered));
    if (connected) {
        mTransfer->notifyConnected();
    } else {
        mTransfer->notifyDisconnected();
    }
}

void Engine::installMonitors() {
    mTransfer = std::make_unique<FakeTransfer>();
    mTransfer->setRegisterHook(
        [this](const std::string& name, std::shared_ptr<zarn::iface::transferi::IStatusClient>) {
            Entry entry(*this);
            if (!entry) return;
            note("<-", "transfer registerStatusClient " + name);
            Exchange seen;
            seen.kind = Exchange::Kind::Transfer;
            seen.text = "register " + name;
            exchange(std::move(seen));
            later(Lane::Monitors, mTiming.notify, [this] { notifyTransfer(true); });
        });
    mTransfer->setPrinterReadyHook([this] {
        Entry entry(*this);
        if (!entry) return;
        note("<-", "transfer requestPrinterReady");
        Exchange seen;
        seen.kind = Exchange::Kind::Transfer;
        seen.text = "requestPrinterReady";
        exchange(std::move(seen));
        // The printer is ready: the service's clients hear that it is there.
        later(Lane::Monitors, mTiming.notify, [this] { notifyTransfer(true); });
    });

    mFmvl = std::make_unique<FakeFmvl>();
    mFmvl->setRequestHook([this](const FakeFmvl::Request& request) {
        Entry entry(*this);
        if (!entry || !request.replyObject) return;
        Status status = request.kind == 1 ? kStatus1 : kStatus2;
        Exchange seen;
        seen.kind = Exchange::Kind::Fmvl;
        seen.number = request.kind;
        exchange(std::move(seen));
        note("<-", "fmvl request" + std::to_string(request.kind) + " (answers " + statusName(status) + ")");
        later(Lane::Monitors, mTiming.notify, [this, reply = request.replyObject, status] {
            // The status as the service's stream operator writes it.
            std::ostringstream text;
            text << status;
            Exchange delivered;
            delivered.kind = Exchange::Kind::Fmvl;
            delivered.text = "reportStatus";
            delivered.detail = text.str();
            exchange(std::move(delivered));
            reply->reportStatus(status);
        });
    });

    mIcmp = std::make_unique<icmpapi::testing::FakeIcmp>();
    // The probe cuts its echo short (disconnect): the echo stops waiting.
    mIcmp->setCutHook([this] { wakeSleepingEchoes(); });
    mIcmp->setHandler([this](const EchoRequest& request) -> EchoAnswer {
        Entry entry(*this);
        if (!entry) return EchoAnswer::reply(IP_REQ_TIMED_OUT, IPAddr{0});
        EchoAnswer answer = onEcho(request);
        Exchange seen;
        seen.kind = Exchange::Kind::Echo;
        seen.number = static_cast<int32_t>(answer.replies);
        seen.value = static_cast<int32_t>(answer.status);
        seen.text = icmpapi::testing::addressText(request.source) + " -> " +
                    icmpapi::testing::addressText(request.destination);
        seen.bytes = request.data;
        seen.detail = std::to_string(request.timeout);
        exchange(std::move(seen));
        return answer;
    });
}

// Runs on the probe's thread and blocks it, as the system's echo does (on a
// virtual clock for virtual time, while the rest goes on).
EchoAnswer Engine::onEcho(const EchoRequest& request) {
    bool reachable;
    std::optional<uint32_t> drawn;
    {
        std::lock_guard state(mMutex);
        reachable = mReachable;
        if (!mEchoStatuses.empty()) {
            drawn = mEchoStatuses.front();
            mEchoStatuses.erase(mEchoStatuses.begin());
        }
    }
    const std::string source = icmpapi::testing::addressText(request.source);
    const std::string destination = icmpapi::testing::addressText(request.destination);
    // A local engine answers on the loopback address too.
    bool ours = destination == mSettings.engineAddress || destination == "127.0.0.1";
    bool answers = reachable && ours;
    note("<-", "ICMP echo " + source + " -> " + destination + (answers ? "" : " (no answer)"));
    if (drawn) {
        // A drawn status answers after the round trip: success as an answer,
        // any other status as the record of that status (from no address).
        note("->", "fault echo -> status " + std::to_string(*drawn));
        if (!sleepFor(mTiming.roundTrip)) return EchoAnswer::reply(IP_REQ_TIMED_OUT, IPAddr{0});
        // A send that gets no reply: the helper returns none, with an error.
        if (*drawn == sim::scenario::engine::kEchoNoReply) return EchoAnswer::none(ETIMEDOUT);
        if (*drawn == IP_SUCCESS) {
            return EchoAnswer::reply(IP_SUCCESS, std::nullopt,
                                     static_cast<uint32_t>(mTiming.roundTrip.count()));
        }
        return EchoAnswer::reply(*drawn, IPAddr{0});
    }
    // An echo woken or stopped before its reply has none.
    if (answers) {
        if (sleepFor(mTiming.roundTrip)) {
            return EchoAnswer::reply(IP_SUCCESS, std::nullopt,
                                     static_cast<uint32_t>(mTiming.roundTrip.count()));
        }
    } else {
        sleepFor(std::chrono::milliseconds(request.timeout));
    }
    return EchoAnswer::reply(IP_REQ_TIMED_OUT, IPAddr{0});
}

bool Engine::monitorStimulus(const sim::scenario::engine::Action& action) {
    if (auto* reachable = std::get_if<sim::scenario::engine::Reachable>(&action)) {
        std::lock_guard state(mMutex);
        mReachable = reachable->reachable;
        return true;
    }
    return false;
}

}  // namespace sim::engine
