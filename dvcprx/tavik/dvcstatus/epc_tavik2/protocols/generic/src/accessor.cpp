#include "accessor.h"

#include <utility>

#include "logintoken.h"
#include "modelsettings.h"
#include "zarn/dvcprx/epc_tavik/IConnector.h"
#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/lang/Os.h"
#include "zarn/proglibs/timeservice/TimeNotify.h"
#include "zarn/proglibs/trace.h"

namespace zarn::dvcprx::epc_tavik {

using zarn::iface::accessori::IAccessor;
using zarn::iface::accessori::IMessage;
using zarn::iface::accessori::ISessionNotification;
using zarn::iface::accessori::PortType;
using zarn::iface::accessori::PortType_Admin;
using zarn::iface::accessori::PortType_Print;
using zarn::iface::accessori::PortType_PrintData;
using zarn::iface::accessori::PortType_Scan;
using zarn::iface::accessori::PortType_Trans;

namespace {

constexpr const char* kSessionName = "EPC";
constexpr const char* kConfigName = "EPC Accessor";
constexpr int32_t kSuccess = 1;

// Admin reply fields: the engine's two version numbers, and the flag that
// the engine has no scanner.
constexpr int32_t kResultField = 0;
constexpr int32_t kVersionField1 = 15;
constexpr int32_t kVersionField2 = 12;
constexpr int32_t kNoScannerField = 16;

// The result of a reply, field 0; a missing reply counts as a failure.
int32_t resultOf(const std::shared_ptr<IMessage>& reply) {
    return reply ? reply->getValue(kResultField) : 0;
}

// One binary-coded-decimal byte; nibbles above 9 count as they are.
int32_t decodeBcd(uint32_t byte) {
    return static_cast<int32_t>(((byte >> 4) & 0xF) * 10 + (byte & 0xF));
}

// The bytes in order, low byte first, in whole 32-bit words; the rest of the
// last word stays zero.
std::vector<uint32_t> packWords(const uint8_t* bytes, uint32_t length) {
    std::vector<uint32_t> words((length + 3) / 4, 0);
    for (uint32_t i = 0; i < length; ++i) {
        words[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
    }
    return words;
}

// A secret's text is cleared before its memory is given back.
void wipe(std::string& text) {
    if (!text.empty()) {
        zarn::lang::os::secureZero(text.data(), text.size());
    }
    text.clear();
}

}  // namespace

// --- OnMessageReply ---

OnMessageReply::OnMessageReply(ReplyHandler replyHandler, ErrorHandler errorHandler)
    : mReplyHandler(std::move(replyHandler)), mErrorHandler(std::move(errorHandler)) {}

OnMessageReply::~OnMessageReply() = default;

void OnMessageReply::onReply(std::shared_ptr<IMessage> reply) {
    // A second answer would run the next step, or the retry, once more.
    if (mAnswered.exchange(true)) {
        return;
    }
    if (mReplyHandler) {
        mReplyHandler(std::move(reply));
    }
}

void OnMessageReply::onError() {
    if (mAnswered.exchange(true)) {
        return;
    }
    if (mErrorHandler) {
        mErrorHandler();
    }
}

// --- Accessor ---

Accessor::Accessor(IAccessorClient& client)
    : mActiveObject(zarn::iface::ao::IObjectFactory::GetObjectFactory()->createObject("EPC Accessor")),
      mInner(mActiveObject),
      mClient(client),
      mControl(std::make_shared<Control>()) {}

Accessor::~Accessor() {
    EPC_TRACE(2, "%s", "");
}

void Accessor::connectIPC() {
    EPC_TRACE(1, "Accessor::connectIPC");
    auto service = IAccessor::Connect();
    mAccessorService.set(service);
    auto session = service ? service->openSession(shared_from_this(), kSessionName) : nullptr;
    mSession.set(session);
    if (session) {
        session->setEpc(shared_from_this());
    }
    auto systemConfig = zarn::iface::systemconfig::ISystemConfig::Connect();
    mSystemConfig.set(systemConfig);
    mConfig.set(systemConfig ? systemConfig->getModuleConfig(kConfigName) : nullptr);
    auto connector = IConnector::getConnector();
    mTimeService.set(connector ? connector->getTimeService() : nullptr);
}

void Accessor::connectDevice() {
    // Served without a session too: the request then fails its first step
    // and the retries run, so that the controller gets its answer.
    postRequest([this](InnerData& data, Session* session) {
        EPC_TRACE(1, "Accessor::connectDevice");
        Link& link = data.mLink;
        switch (link.phase) {
            case Phase::Connecting:
            case Phase::Confirming:
            case Phase::Queued:
            case Phase::Up:
                // A controller that asks again for a link that is coming up,
                // or up, expects no second login and no teardown. The
                // sequence under way serves the request, with the restarts
                // counted from it.
                data.mConnectRequested = true;
                data.mConnectionRetryCount = kConnectionRetries;
                if (data.mConnected) {
                    EPC_TRACE(1, "Accessor::connectDevice ignored [already connected]");
                } else {
                    EPC_TRACE(1, "Accessor::connectDevice ignored [connect sequence in progress]");
                }
                return;
            case Phase::Down:
            case Phase::Lost:
                break;
        }
        if (data.mRetryTimer != -1) {
            // The new request starts now: no expiry of the pause's timer may
            // start a second sequence beside it.
            EPC_TRACE(2, "Canceling retry timer.");
            if (auto timeService = mTimeService.get()) {
                timeService->cancelTimer(data.mRetryTimer);
            }
            setRetryTimer(data, -1);
        }
        data.mConnectRequested = true;
        data.mConnectionRetryCount = kConnectionRetries;
        data.mConnected = false;
        if (link.teardowns > 0) {
            // A link that is going down, at the controller's request or after
            // the service lost it, is not up: the new sequence starts once
            // that disconnect has closed its ports, so that the end of the
            // disconnect closes nothing of the new one.
            EPC_TRACE(1, "Accessor::connectDevice [after the disconnect in progress]");
            ++link.attempt;
            link.phase = Phase::Queued;
            return;
        }
        if (!data.mOpenPorts.empty()) {
            // The ports of an attempt that used its retries up are still open:
            // they go before the new sequence opens its own, unless a
            // disconnectDevice withdraws the request meanwhile, or a loss of
            // the link leaves the start to the end of its disconnect.
            const uint32_t request = ++link.attempt;
            link.phase = Phase::Queued;
            closeAllPorts([this, request](InnerData& data, Session* session) {
                if (isCurrent(data, request) && data.mLink.phase == Phase::Queued &&
                    data.mLink.teardowns == 0) {
                    beginAttempt(data, session);
                }
            });
            return;
        }
        beginAttempt(data, session);
    });
}

void Accessor::disconnectDevice() {
    // Served without a session too: the controller hears that the link is down.
    postRequest([this](InnerData& data, Session* session) {
        data.mConnectRequested = false;
        // Steps and replies of the sequence under way act on nothing from now
        // on, and a start that waited for a teardown is given up; until the
        // ports are closed, a new request waits (see connectDevice).
        data.mLink.phase = Phase::Down;
        ++data.mLink.attempt;
        ++data.mLink.teardowns;
        if (data.mRetryTimer != -1) {
            EPC_TRACE(2, "Canceling retry timer.");
            // The handle stays until cancelRetry hears of the cancel.
            if (auto timeService = mTimeService.get()) {
                timeService->cancelTimer(data.mRetryTimer);
            }
        }
        if (data.mConnected && session) {
            EPC_TRACE(1, "Accessor::disconnectDevice [Inform Accessor clients]");
            data.mConnected = false;
            session->startDisconnectSequence();
        } else {
            EPC_TRACE(1, "Accessor::disconnectDevice [Don't inform Accessor clients]");
            // The service has no sequence to run down: the ports are closed at once.
            disconnectSequenceComplete();
        }
    });
}

void Accessor::disconnectIPC() {
    EPC_TRACE(1, "Accessor::disconnectIPC");
    {
        // From now on no work, reply or timer takes a shared owner of the
        // link; one that holds it now is waited for, so that the owner's
        // release after this call is the last one and ends "EPC Accessor".
        std::unique_lock lock(mControl->mutex);
        mControl->stopped = true;
        mControl->idle.wait(lock, [this] { return mControl->running == 0; });
    }
    // A retry pause still pending would leave the time service a notify
    // object of the module that fires after the module has gone.
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService;
    int32_t pendingTimer = -1;
    {
        std::lock_guard lock(mRetryTimerMutex);
        timeService = mTimeService.take();
        pendingTimer = std::exchange(mPendingRetryTimer, -1);
    }
    if (timeService && pendingTimer != -1) {
        EPC_TRACE(2, "Canceling retry timer.");
        timeService->cancelTimer(pendingTimer);
    }
    timeService.reset();
    if (auto config = mConfig.take()) {
        config->release();
    }
    mSystemConfig.set(nullptr);
    if (auto session = mSession.take()) {
        session->detach();
        session->close();
    }
    mAccessorService.set(nullptr);
}

// --- ISessionClient ---

void Accessor::connected() {
    EPC_TRACE(2, "%s", "");
}

void Accessor::onNotification1(std::shared_ptr<ISessionNotification> notification) {
    if (notification) {
        notification->acknowledge();
    }
}

void Accessor::onNotification2(std::shared_ptr<ISessionNotification> notification) {
    if (notification) {
        notification->acknowledge();
    }
}

// --- Identity ---

std::string Accessor::getLoginName() const {
    return settings::read(settings::kLoginName);
}

std::string Accessor::getLoginCode() const {
    return settings::read(settings::kLoginCode);
}

std::string Accessor::getIpAddress() const {
    std::call_once(mIpAddressOnce, [this] { mIpAddress = settings::read(settings::kEngineAddress); });
    return mIpAddress;
}

// --- The connect sequence ---

void Accessor::openPorts(uint32_t attempt) {
    post([this, attempt](InnerData& data, Session&) {
        // A step that was queued before disconnectDevice opens nothing on a
        // link the controller wants down.
        if (!isRunning(data, attempt)) {
            return;
        }
        EPC_TRACE(2, "Accessor::openPorts");
        openPort(attempt, PortType_Admin);
        initAdminPort(attempt);
    });
}

void Accessor::openPort(uint32_t attempt, PortType type) {
    post([attempt, type](InnerData& data, Session& session) {
        if (!isRunning(data, attempt)) {
            return;
        }
        EPC_TRACE(2, "Accessor::openPort %d", static_cast<int>(type));
        session.openPort(type);
        data.mOpenPorts.push_back(type);
    });
}

void Accessor::initAdminPort(uint32_t attempt) {
    post([this, attempt](InnerData& data, Session& session) {
        if (!isRunning(data, attempt)) {
            return;
        }
        EPC_TRACE(2, "Accessor::initAdminPort");
        auto port = session.getPort(PortType_Admin);
        auto message = port ? port->createMessage(1) : nullptr;
        if (!message) {
            retry(attempt);
            return;
        }
        const std::string name = getLoginName();
        std::string code = getLoginCode();
        std::string device = getLoginDevice();
        uint8_t token[kLoginTokenCapacity] = {};
        uint32_t length = kLoginTokenCapacity;
        if (!buildLoginToken(name.c_str(), code.c_str(), device.c_str(), token, length)) {
            EPC_FATAL("Failed to get password [name=%s][size=%u]",
                      zarn::proglibs::trace::escaped(name).c_str(),
                      static_cast<unsigned>(kLoginTokenCapacity));
            // The login goes out with an empty token rather than bytes the builder did not write.
            length = 0;
        }
        wipe(code);
        wipe(device);
        std::vector<uint32_t> words = packWords(token, length);
        zarn::lang::os::secureZero(token, sizeof token);
        message->setData(0, static_cast<int32_t>(length), words);
        if (!words.empty()) {
            zarn::lang::os::secureZero(words.data(), words.size() * sizeof(uint32_t));
        }
        message->setValue(3, 4, 0);
        send(*port, std::move(message), attempt, &Accessor::initAdminReply);
    });
}

void Accessor::initPrintPort(uint32_t attempt) {
    post([this, attempt](InnerData& data, Session& session) {
        if (!isRunning(data, attempt)) {
            return;
        }
        EPC_TRACE(2, "Accessor::initPrintPort");
        auto port = session.getPort(PortType_Print);
        auto message = port ? port->createMessage(0x1001) : nullptr;
        if (!message) {
            retry(attempt);
            return;
        }
        message->setValue(0, 2, 1);
        message->setValue(1, 4, 501);
        message->setValue(2, 4, 0);
        send(*port, std::move(message), attempt, &Accessor::initPrintReply);
    });
}

void Accessor::initTransPort(uint32_t attempt) {
    post([this, attempt](InnerData& data, Session& session) {
        if (!isRunning(data, attempt)) {
            return;
        }
        EPC_TRACE(2, "Accessor::initTransPort");
        auto port = session.getPort(PortType_Trans);
        auto message = port ? port->createMessage(0x8001) : nullptr;
        if (!message) {
            retry(attempt);
            return;
        }
        message->setValue(0, 4, 0);
        message->setValue(1, 2, 1);
        message->setFlag(2, 1, 0);
        message->setFlag(3, 1, 0);
        message->setFlag(4, 1, 0);
        message->setFlag(5, 1, 1);
        send(*port, std::move(message), attempt, &Accessor::initTransReply);
    });
}

void Accessor::initScanPort(uint32_t attempt) {
    post([this, attempt](InnerData& data, Session& session) {
        if (!isRunning(data, attempt)) {
            return;
        }
        EPC_TRACE(2, "Accessor::initScanPort");
        auto port = session.getPort(PortType_Scan);
        auto message = port ? port->createMessage(0x2001) : nullptr;
        if (!message) {
            retry(attempt);
            return;
        }
        message->setValue(0, 2, 1);
        message->setValue(1, 4, 514);
        message->setValue(2, 4, 0);
        send(*port, std::move(message), attempt, &Accessor::initScanReply);
    });
}

void Accessor::setEventNotifications(uint32_t attempt) {
    post([this, attempt](InnerData& data, Session& session) {
        if (!isRunning(data, attempt)) {
            return;
        }
        EPC_TRACE(2, "Accessor::setEventNotifications");
        auto port = session.getPort(PortType_Admin);
        auto message = port ? port->createMessage(6) : nullptr;
        if (!message) {
            retry(attempt);
            return;
        }
        message->setValue(0, 4, 0);
        message->setValue(1, 4, static_cast<int32_t>(getModelEventMask1() | 0x20008808u));
        message->setValue(2, 4, 0x20000008);
        message->setValue(3, 4, static_cast<int32_t>(getModelEventMask3() | 0x01180058u));
        message->setValue(4, 4, 0x00E00018);
        send(*port, std::move(message), attempt, &Accessor::setEventNotificationsReply);
    });
}

void Accessor::initAdminReply(uint32_t attempt, Message reply) {
    post([this, attempt, reply = std::move(reply)](InnerData& data, Session&) {
        // The reply of an attempt given up meanwhile (by disconnectDevice or a
        // newer sequence) acts on nothing: a late success would run a second
        // sequence beside the new one, a late failure would close its ports.
        if (!isCurrent(data, attempt)) {
            return;
        }
        const int32_t result = resultOf(reply);
        if (result == kSuccess && !isRunning(data, attempt)) {
            // The link was lost under this attempt: its success goes nowhere.
            return;
        }
        // Judged before the result: a failed admin reply updates it as well.
        data.mHasScanner = isScannerSupported() && !(reply && reply->testValue(kNoScannerField));
        EPC_TRACE(2, "Accessor::initAdminPort [result=%d][hasScanner=%s]", static_cast<int>(result),
                  data.mHasScanner ? "yes" : "no");
        if (result != kSuccess) {
            EPC_TRACE(1, "Accessor::initAdminPort FAIL");
            retry(attempt);
            return;
        }
        const auto first = static_cast<uint32_t>(reply->getValue(kVersionField1));
        const auto second = static_cast<uint32_t>(reply->getValue(kVersionField2));
        if (auto config = mConfig.get()) {
            if (auto engineData = config->getEngineData()) {
                engineData->setNumbers(decodeBcd((first >> 8) & 0xFF), decodeBcd(first & 0xFF),
                                       decodeBcd((second >> 8) & 0xFF), decodeBcd(second & 0xFF));
            }
        }
        openPort(attempt, PortType_PrintData);
        openPort(attempt, PortType_Print);
        initPrintPort(attempt);
    });
}

void Accessor::initPrintReply(uint32_t attempt, Message reply) {
    post([this, attempt, reply = std::move(reply)](InnerData& data, Session&) {
        if (!isCurrent(data, attempt)) {
            return;
        }
        const int32_t result = resultOf(reply);
        if (result == kSuccess && !isRunning(data, attempt)) {
            return;
        }
        EPC_TRACE(2, "Accessor::initPrintReply [result=%d].", static_cast<int>(result));
        if (result != kSuccess) {
            EPC_TRACE(1, "Accessor::initPrintReply FAIL");
            retry(attempt);
            return;
        }
        openPort(attempt, PortType_Trans);
        initTransPort(attempt);
    });
}

void Accessor::initTransReply(uint32_t attempt, Message reply) {
    post([this, attempt, reply = std::move(reply)](InnerData& data, Session&) {
        if (!isCurrent(data, attempt)) {
            return;
        }
        const int32_t result = resultOf(reply);
        if (result == kSuccess && !isRunning(data, attempt)) {
            return;
        }
        EPC_TRACE(2, "Accessor::initTransReply [result=%d].", static_cast<int>(result));
        if (result != kSuccess) {
            EPC_TRACE(1, "Accessor::initTransReply FAIL");
            retry(attempt);
            return;
        }
        if (data.mHasScanner) {
            openPort(attempt, PortType_Scan);
            initScanPort(attempt);
        } else {
            EPC_TRACE(2, "No scanner present. Skipping SJOB port.");
            setEventNotifications(attempt);
        }
    });
}

void Accessor::initScanReply(uint32_t attempt, Message reply) {
    post([this, attempt, reply = std::move(reply)](InnerData& data, Session&) {
        if (!isCurrent(data, attempt)) {
            return;
        }
        const int32_t result = resultOf(reply);
        if (result == kSuccess && !isRunning(data, attempt)) {
            return;
        }
        EPC_TRACE(1, "Accessor::initScanReply [result=%d].", static_cast<int>(result));
        if (result != kSuccess) {
            EPC_TRACE(1, "Accessor::initScanReply FAIL");
            retry(attempt);
            return;
        }
        setEventNotifications(attempt);
    });
}

void Accessor::setEventNotificationsReply(uint32_t attempt, Message reply) {
    post([this, attempt, reply = std::move(reply)](InnerData& data, Session& session) {
        if (!isCurrent(data, attempt)) {
            return;
        }
        const int32_t result = resultOf(reply);
        if (result == kSuccess && !isRunning(data, attempt)) {
            return;
        }
        EPC_TRACE(2, "Accessor::setEventNotificationsReply [result=%d].", static_cast<int>(result));
        if (result != kSuccess) {
            EPC_TRACE(1, "Accessor::setEventNotificationsReply FAIL");
            retry(attempt);
            return;
        }
        EPC_TRACE(1, "CONNECTED");
        data.mLink.phase = Phase::Confirming;
        session.completeConnectSequence();
    });
}

// --- IEpc ---

void Accessor::connectSequenceComplete() {
    post([this](InnerData& data, Session&) {
        EPC_TRACE(2, "connectSequenceComplete");
        // Only the sequence that asked for it is confirmed, and only once: a
        // confirmation after disconnectDevice, after the link was lost, of a
        // sequence given up meanwhile, or a second one, does not tell the
        // controller of a link that is down or that it already knows.
        if (!data.mConnectRequested || data.mLink.phase != Phase::Confirming) {
            return;
        }
        data.mLink.phase = Phase::Up;
        data.mConnected = true;
        mClient.onAccessorConnected();
    });
}

void Accessor::disconnectSequenceComplete() {
    EPC_TRACE(2, "%s", "");
    closeAllPorts([this](InnerData& data, Session* session) {
        mClient.onAccessorDisconnected();
        Link& link = data.mLink;
        if (link.teardowns > 0) {
            --link.teardowns;
        }
        if (link.teardowns > 0) {
            // A later disconnect is still to close its ports.
            return;
        }
        if (link.phase == Phase::Queued) {
            // The request or restart that came while the link went down
            // starts now that nothing of the old one is left to close.
            beginAttempt(data, session);
            return;
        }
        // The link is down: a new connectDevice, or a restart of the request
        // that still stands, may bring it up again.
        link.phase = Phase::Down;
    });
}

void Accessor::connectionError() {
    post([](InnerData& data, Session& session) {
        EPC_TRACE(1, "Accessor::connectionError");
        Link& link = data.mLink;
        // The link is going down until the service completes this disconnect:
        // a connect request waits for it (see connectDevice).
        ++link.teardowns;
        switch (link.phase) {
            case Phase::Connecting:
            case Phase::Confirming:
            case Phase::Up:
                // The sequence under way is over: its late steps, successful
                // replies and confirmation are of a connection that is gone
                // and must not tell the controller the link is up. A failure
                // of its step still goes to the retry logic.
                link.phase = Phase::Lost;
                break;
            case Phase::Down:
            case Phase::Queued:
            case Phase::Lost:
                break;
        }
        session.startDisconnectSequence();
    });
}

// --- Retry and teardown ---

void Accessor::retry(uint32_t attempt) {
    postRequest([this, attempt](InnerData& data, Session*) {
        if (!isCurrent(data, attempt)) {
            return;
        }
        if (data.mConnectionRetryCount > 0) {
            closeAllPortsOf(attempt, [this, attempt](InnerData&, Session*) { scheduleRetry(attempt); });
            return;
        }
        EPC_TRACE(1, "Accessor::retry FAIL");
        data.mLink.phase = Phase::Down;
        auto connector = IConnector::getConnector();
        if (auto reporter = connector ? connector->getErrorReporter() : nullptr) {
            reporter->report(kRetriesUsedUpCode);
        }
    });
}

void Accessor::closeAllPorts(RequestWork then) {
    postRequest([then = std::move(then)](InnerData& data, Session* session) {
        closePortsNow(data, session);
        if (then) {
            then(data, session);
        }
    });
}

void Accessor::closeAllPortsOf(uint32_t attempt, RequestWork then) {
    postRequest([attempt, then = std::move(then)](InnerData& data, Session* session) {
        // A request that started a new sequence since the failure was heard
        // owns the device connection and the ports now: they stay.
        if (!isCurrent(data, attempt)) {
            return;
        }
        closePortsNow(data, session);
        if (then) {
            then(data, session);
        }
    });
}

void Accessor::closePortsNow(InnerData& data, Session* session) {
    EPC_TRACE(2, "Accessor::closeAllPorts");
    // Without a session no port was opened and no device connected.
    if (session) {
        for (const PortType type : data.mOpenPorts) {
            EPC_TRACE(2, "%s", zarn::iface::accessori::ToString(type).c_str());
            session->closePort(type);
        }
        session->disconnectDevice();
    }
    data.mOpenPorts.clear();
}

void Accessor::scheduleRetry(uint32_t attempt) {
    postRequest([this, attempt](InnerData& data, Session*) {
        // A disconnectDevice while the failed attempt's ports were closing
        // has withdrawn the request: no pause, no timer.
        if (!isCurrent(data, attempt)) {
            return;
        }
        EPC_TRACE(2, "Accessor: scheduleRetry()");
        EPC_TRACE(2, "Accessor: scheduleRetry() Retrying in %dms (mInner->mConnectionRetryCount %d).",
                  static_cast<int>(kRetryDelayMs), static_cast<int>(data.mConnectionRetryCount));
        --data.mConnectionRetryCount;
        data.mLink.phase = Phase::Down;
        // The handle is known only once startTimer returns; the callbacks
        // read it in work on "EPC Accessor", after this item. The time
        // service keeps the notify object, which keeps only a weak owner.
        auto timer = std::make_shared<int32_t>(-1);
        auto notify = std::make_shared<zarn::proglibs::timeservice::TimeNotify>(
            [weak = weak_from_this(), control = mControl, timer] {
                withOwner(weak, control, [&timer](Accessor& self) { self.startRetry(timer); });
            },
            [weak = weak_from_this(), control = mControl, timer] {
                withOwner(weak, control, [&timer](Accessor& self) { self.cancelRetry(timer); });
            });
        {
            // Under the lock, so that disconnectIPC either finds the handle
            // and cancels the timer, or has already taken the time service.
            std::lock_guard lock(mRetryTimerMutex);
            auto timeService = mTimeService.get();
            if (!timeService) {
                return;
            }
            *timer = timeService->startTimer(kRetryTimerName, kRetryDelayMs, notify, 0);
            mPendingRetryTimer = *timer;
        }
        data.mRetryTimer = *timer;
    });
}

void Accessor::startRetry(std::shared_ptr<const int32_t> timer) {
    postRequest([this, timer = std::move(timer)](InnerData& data, Session* session) {
        EPC_TRACE(2, "Accessor: startRetry()");
        // A timer that a new connectDevice gave up, but whose expiry was on its
        // way already, acts on nothing.
        if (*timer != data.mRetryTimer) {
            return;
        }
        setRetryTimer(data, -1);
        // A timer that was already due when disconnectDevice cancelled it
        // does not bring the link up again.
        if (!data.mConnectRequested) {
            return;
        }
        if (data.mLink.teardowns > 0) {
            // The pause ended while a lost link is being torn down: the restart
            // waits for the disconnect to close its ports. A connect request
            // meanwhile is served by it, with a fresh budget.
            data.mLink.phase = Phase::Queued;
            return;
        }
        beginAttempt(data, session);
    });
}

void Accessor::beginAttempt(InnerData& data, Session* session) {
    const uint32_t attempt = ++data.mLink.attempt;
    data.mLink.phase = Phase::Connecting;
    if (!session) {
        // No service or no session to connect with: the attempt fails at its
        // first step, like a failed reply, and the retry logic takes over.
        EPC_TRACE(1, "Accessor::connectDevice FAIL [no session]");
        retry(attempt);
        return;
    }
    session->connectDevice(getId(), getIpAddress());
    openPorts(attempt);
}

void Accessor::cancelRetry(std::shared_ptr<const int32_t> timer) {
    postRequest([this, timer = std::move(timer)](InnerData& data, Session*) {
        EPC_TRACE(2, "Accessor: cancelRetry()");
        // The report comes from the time service's thread, possibly after a
        // new request has armed a timer of its own: that one stays.
        if (*timer != data.mRetryTimer) {
            return;
        }
        if (auto timeService = mTimeService.get()) {
            timeService->cancelTimer(data.mRetryTimer);
        }
        setRetryTimer(data, -1);
    });
}

// --- Helpers ---

template <class Call>
void Accessor::withOwner(const std::weak_ptr<Accessor>& weak, const std::shared_ptr<Control>& control,
                         Call&& call) {
    std::shared_ptr<Accessor> self;
    {
        std::lock_guard lock(control->mutex);
        if (control->stopped) {
            return;
        }
        self = weak.lock();
        if (!self) {
            return;
        }
        ++control->running;
    }
    struct Done {
        const std::shared_ptr<Control>& control;
        std::shared_ptr<Accessor>& self;
        ~Done() {
            // The owner goes before disconnectIPC may go on.
            self.reset();
            std::lock_guard lock(control->mutex);
            if (--control->running == 0) {
                control->idle.notify_all();
            }
        }
    } done{control, self};
    call(*self);
}

void Accessor::post(Work work) {
    postRequest([work = std::move(work)](InnerData& data, Session* session) {
        if (session) {
            work(data, *session);
        }
    });
}

void Accessor::postRequest(RequestWork work) {
    // A weak owner: work still queued when the module lets the link go is
    // dropped with its active object and never holds the link up.
    mActiveObject->post([weak = weak_from_this(), control = mControl, work = std::move(work)] {
        withOwner(weak, control, [&work](Accessor& self) {
            // Taken once, so that a disconnectIPC on another thread cannot
            // pull it away in the middle of the step.
            auto session = self.mSession.get();
            work(*self.mInner.get(), session.get());
        });
    });
}

void Accessor::send(zarn::iface::accessori::IAccessorPort& port, Message message, uint32_t attempt,
                    void (Accessor::*replyOperation)(uint32_t, Message)) {
    // The service keeps the result object until it answers; it keeps only a
    // weak owner of the link.
    port.send(std::move(message),
              std::make_shared<OnMessageReply>(
                  [weak = weak_from_this(), control = mControl, attempt, replyOperation](Message reply) {
                      withOwner(weak, control,
                                [&](Accessor& self) { (self.*replyOperation)(attempt, std::move(reply)); });
                  },
                  [weak = weak_from_this(), control = mControl, attempt] {
                      withOwner(weak, control, [attempt](Accessor& self) { self.retry(attempt); });
                  }));
}

void Accessor::setRetryTimer(InnerData& data, int32_t timer) {
    data.mRetryTimer = timer;
    std::lock_guard lock(mRetryTimerMutex);
    mPendingRetryTimer = timer;
}

bool Accessor::isCurrent(const InnerData& data, uint32_t attempt) {
    return data.mConnectRequested && data.mLink.attempt == attempt;
}

bool Accessor::isRunning(const InnerData& data, uint32_t attempt) {
    return isCurrent(data, attempt) && data.mLink.phase == Phase::Connecting;
}

}  // namespace zarn::dvcprx::epc_tavik
