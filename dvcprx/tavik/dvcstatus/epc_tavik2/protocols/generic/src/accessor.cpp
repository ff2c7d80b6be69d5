#include "accessor.h"

#include <string.h>

#include "logintoken.h"
#include "modelsettings.h"
#include "zarn/dvcprx/epc_tavik/IConnector.h"
#include "zarn/iface/ao/IObjectFactory.h"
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
        explicit_bzero(text.data(), text.size());
    }
    text.clear();
}

}  // namespace

// --- OnMessageReply ---

OnMessageReply::OnMessageReply(ReplyHandler replyHandler, ErrorHandler errorHandler)
    : mReplyHandler(std::move(replyHandler)), mErrorHandler(std::move(errorHandler)) {}

OnMessageReply::~OnMessageReply() = default;

void OnMessageReply::onReply(std::shared_ptr<IMessage> reply) {
    if (mReplyHandler) {
        mReplyHandler(std::move(reply));
    }
}

void OnMessageReply::onError() {
    if (mErrorHandler) {
        mErrorHandler();
    }
}

// --- Accessor ---

Accessor::Accessor(IAccessorClient& client)
    : mActiveObject(zarn::iface::ao::IObjectFactory::GetObjectFactory()->createObject("EPC Accessor")),
      mInner(mActiveObject),
      mClient(client) {}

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
    post([this](InnerData& data, Session& session) {
        EPC_TRACE(1, "Accessor::connectDevice");
        if (data.mSequenceActive) {
            // A controller that asks again for a link that is coming up, or
            // up, expects no second login and no teardown.
            if (data.mConnected) {
                EPC_TRACE(1, "Accessor::connectDevice ignored [already connected]");
            } else {
                EPC_TRACE(1, "Accessor::connectDevice ignored [connect sequence in progress]");
            }
            return;
        }
        if (data.mRetryTimer != -1) {
            // The new request starts now: no expiry of the pause's timer may
            // start a second sequence beside it.
            EPC_TRACE(2, "Canceling retry timer.");
            if (auto timeService = mTimeService.get()) {
                timeService->cancelTimer(data.mRetryTimer);
            }
            data.mRetryTimer = -1;
        }
        data.mConnectRequested = true;
        data.mConnectionRetryCount = kConnectionRetries;
        data.mConnected = false;
        data.mSequenceActive = true;
        if (!data.mOpenPorts.empty()) {
            // The ports of an attempt that used its retries up are still open:
            // they go before the new sequence opens its own.
            closeAllPorts([self = shared_from_this()] { self->startSequence(); });
            return;
        }
        session.connectDevice(getId(), getIpAddress());
        openPorts();
    });
}

void Accessor::disconnectDevice() {
    post([this](InnerData& data, Session& session) {
        data.mConnectRequested = false;
        data.mSequenceActive = false;
        if (data.mRetryTimer != -1) {
            EPC_TRACE(2, "Canceling retry timer.");
            // The handle stays until cancelRetry hears of the cancel.
            if (auto timeService = mTimeService.get()) {
                timeService->cancelTimer(data.mRetryTimer);
            }
        }
        if (data.mConnected) {
            EPC_TRACE(1, "Accessor::disconnectDevice [Inform Accessor clients]");
            data.mConnected = false;
            session.startDisconnectSequence();
        } else {
            EPC_TRACE(1, "Accessor::disconnectDevice [Don't inform Accessor clients]");
            // The service has no sequence to run down: the ports are closed at once.
            disconnectSequenceComplete();
        }
    });
}

void Accessor::disconnectIPC() {
    EPC_TRACE(1, "Accessor::disconnectIPC");
    mTimeService.take();
    if (auto config = mConfig.take()) {
        config->release();
    }
    mSystemConfig.take();
    if (auto session = mSession.take()) {
        session->detach();
        session->close();
    }
    mAccessorService.take();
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

void Accessor::openPorts() {
    post([this](InnerData& data, Session&) {
        // A step that was queued before disconnectDevice opens nothing on a
        // link the controller wants down.
        if (!connectStillRequested(data)) {
            return;
        }
        EPC_TRACE(2, "Accessor::openPorts");
        openPort(PortType_Admin);
        initAdminPort();
    });
}

void Accessor::openPort(PortType type) {
    post([type](InnerData& data, Session& session) {
        if (!connectStillRequested(data)) {
            return;
        }
        EPC_TRACE(2, "Accessor::openPort %d", static_cast<int>(type));
        session.openPort(type);
        data.mOpenPorts.push_back(type);
    });
}

void Accessor::initAdminPort() {
    post([this](InnerData& data, Session& session) {
        if (!connectStillRequested(data)) {
            return;
        }
        EPC_TRACE(2, "Accessor::initAdminPort");
        auto port = session.getPort(PortType_Admin);
        auto message = port ? port->createMessage(1) : nullptr;
        if (!message) {
            retry();
            return;
        }
        const std::string name = getLoginName();
        std::string code = getLoginCode();
        std::string device = getLoginDevice();
        uint8_t token[kLoginTokenCapacity] = {};
        uint32_t length = kLoginTokenCapacity;
        if (!buildLoginToken(name.c_str(), code.c_str(), device.c_str(), token, length)) {
            EPC_FATAL("Failed to get password [name=%s][size=%u]", name.c_str(),
                      static_cast<unsigned>(kLoginTokenCapacity));
            // The login goes out with an empty token rather than bytes the builder did not write.
            length = 0;
        }
        wipe(code);
        wipe(device);
        std::vector<uint32_t> words = packWords(token, length);
        explicit_bzero(token, sizeof token);
        message->setData(0, static_cast<int32_t>(length), words);
        if (!words.empty()) {
            explicit_bzero(words.data(), words.size() * sizeof(uint32_t));
        }
        message->setValue(3, 4, 0);
        send(*port, std::move(message), &Accessor::initAdminReply);
    });
}

void Accessor::initPrintPort() {
    post([this](InnerData& data, Session& session) {
        if (!connectStillRequested(data)) {
            return;
        }
        EPC_TRACE(2, "Accessor::initPrintPort");
        auto port = session.getPort(PortType_Print);
        auto message = port ? port->createMessage(0x1001) : nullptr;
        if (!message) {
            retry();
            return;
        }
        message->setValue(0, 2, 1);
        message->setValue(1, 4, 501);
        message->setValue(2, 4, 0);
        send(*port, std::move(message), &Accessor::initPrintReply);
    });
}

void Accessor::initTransPort() {
    post([this](InnerData& data, Session& session) {
        if (!connectStillRequested(data)) {
            return;
        }
        EPC_TRACE(2, "Accessor::initTransPort");
        auto port = session.getPort(PortType_Trans);
        auto message = port ? port->createMessage(0x8001) : nullptr;
        if (!message) {
            retry();
            return;
        }
        message->setValue(0, 4, 0);
        message->setValue(1, 2, 1);
        message->setFlag(2, 1, 0);
        message->setFlag(3, 1, 0);
        message->setFlag(4, 1, 0);
        message->setFlag(5, 1, 1);
        send(*port, std::move(message), &Accessor::initTransReply);
    });
}

void Accessor::initScanPort() {
    post([this](InnerData& data, Session& session) {
        if (!connectStillRequested(data)) {
            return;
        }
        EPC_TRACE(2, "Accessor::initScanPort");
        auto port = session.getPort(PortType_Scan);
        auto message = port ? port->createMessage(0x2001) : nullptr;
        if (!message) {
            retry();
            return;
        }
        message->setValue(0, 2, 1);
        message->setValue(1, 4, 514);
        message->setValue(2, 4, 0);
        send(*port, std::move(message), &Accessor::initScanReply);
    });
}

void Accessor::setEventNotifications() {
    post([this](InnerData& data, Session& session) {
        if (!connectStillRequested(data)) {
            return;
        }
        EPC_TRACE(2, "Accessor::setEventNotifications");
        auto port = session.getPort(PortType_Admin);
        auto message = port ? port->createMessage(6) : nullptr;
        if (!message) {
            retry();
            return;
        }
        message->setValue(0, 4, 0);
        message->setValue(1, 4, static_cast<int32_t>(getModelEventMask1() | 0x20008808u));
        message->setValue(2, 4, 0x20000008);
        message->setValue(3, 4, static_cast<int32_t>(getModelEventMask3() | 0x01180058u));
        message->setValue(4, 4, 0x00E00018);
        send(*port, std::move(message), &Accessor::setEventNotificationsReply);
    });
}

void Accessor::initAdminReply(Message reply) {
    post([this, reply = std::move(reply)](InnerData& data, Session&) {
        const int32_t result = resultOf(reply);
        // Judged before the result: a failed admin reply updates it as well.
        data.mHasScanner = isScannerSupported() && !(reply && reply->testValue(kNoScannerField));
        EPC_TRACE(2, "Accessor::initAdminPort [result=%d][hasScanner=%s]", static_cast<int>(result),
                  data.mHasScanner ? "yes" : "no");
        if (result != kSuccess) {
            EPC_TRACE(1, "Accessor::initAdminPort FAIL");
            retry();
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
        if (!connectStillRequested(data)) {
            return;
        }
        openPort(PortType_PrintData);
        openPort(PortType_Print);
        initPrintPort();
    });
}

void Accessor::initPrintReply(Message reply) {
    post([this, reply = std::move(reply)](InnerData& data, Session&) {
        const int32_t result = resultOf(reply);
        EPC_TRACE(2, "Accessor::initPrintReply [result=%d].", static_cast<int>(result));
        if (result != kSuccess) {
            EPC_TRACE(1, "Accessor::initPrintReply FAIL");
            retry();
            return;
        }
        if (!connectStillRequested(data)) {
            return;
        }
        openPort(PortType_Trans);
        initTransPort();
    });
}

void Accessor::initTransReply(Message reply) {
    post([this, reply = std::move(reply)](InnerData& data, Session&) {
        const int32_t result = resultOf(reply);
        EPC_TRACE(2, "Accessor::initTransReply [result=%d].", static_cast<int>(result));
        if (result != kSuccess) {
            EPC_TRACE(1, "Accessor::initTransReply FAIL");
            retry();
            return;
        }
        if (!connectStillRequested(data)) {
            return;
        }
        if (data.mHasScanner) {
            openPort(PortType_Scan);
            initScanPort();
        } else {
            EPC_TRACE(2, "No scanner present. Skipping SJOB port.");
            setEventNotifications();
        }
    });
}

void Accessor::initScanReply(Message reply) {
    post([this, reply = std::move(reply)](InnerData& data, Session&) {
        const int32_t result = resultOf(reply);
        EPC_TRACE(1, "Accessor::initScanReply [result=%d].", static_cast<int>(result));
        if (result != kSuccess) {
            EPC_TRACE(1, "Accessor::initScanReply FAIL");
            retry();
            return;
        }
        if (!connectStillRequested(data)) {
            return;
        }
        setEventNotifications();
    });
}

void Accessor::setEventNotificationsReply(Message reply) {
    post([this, reply = std::move(reply)](InnerData& data, Session& session) {
        const int32_t result = resultOf(reply);
        EPC_TRACE(2, "Accessor::setEventNotificationsReply [result=%d].", static_cast<int>(result));
        if (result != kSuccess) {
            EPC_TRACE(1, "Accessor::setEventNotificationsReply FAIL");
            retry();
            return;
        }
        if (!connectStillRequested(data)) {
            return;
        }
        EPC_TRACE(1, "CONNECTED");
        session.completeConnectSequence();
    });
}

// --- IEpc ---

void Accessor::connectSequenceComplete() {
    post([this](InnerData& data, Session&) {
        EPC_TRACE(2, "connectSequenceComplete");
        // A confirmation that comes after disconnectDevice does not bring the
        // link up again: the controller has already been told it is down.
        if (!connectStillRequested(data)) {
            return;
        }
        data.mConnected = true;
        mClient.onAccessorConnected();
    });
}

void Accessor::disconnectSequenceComplete() {
    EPC_TRACE(2, "%s", "");
    // The link is down: a new connectDevice may bring it up again.
    post([](InnerData& data, Session&) { data.mSequenceActive = false; });
    closeAllPorts([self = shared_from_this()] { self->mClient.onAccessorDisconnected(); });
}

void Accessor::connectionError() {
    post([](InnerData&, Session& session) {
        EPC_TRACE(1, "Accessor::connectionError");
        session.startDisconnectSequence();
    });
}

// --- Retry and teardown ---

void Accessor::retry() {
    post([this](InnerData& data, Session&) {
        if (!data.mConnectRequested) {
            return;
        }
        if (data.mConnectionRetryCount > 0) {
            closeAllPorts([self = shared_from_this()] { self->scheduleRetry(); });
            return;
        }
        EPC_TRACE(1, "Accessor::retry FAIL");
        data.mSequenceActive = false;
        auto connector = IConnector::getConnector();
        if (auto reporter = connector ? connector->getErrorReporter() : nullptr) {
            reporter->report(kRetriesUsedUpCode);
        }
    });
}

void Accessor::closeAllPorts(std::function<void()> then) {
    post([then = std::move(then)](InnerData& data, Session& session) {
        EPC_TRACE(2, "Accessor::closeAllPorts");
        for (const PortType type : data.mOpenPorts) {
            EPC_TRACE(2, "%s", zarn::iface::accessori::ToString(type).c_str());
            session.closePort(type);
        }
        data.mOpenPorts.clear();
        session.disconnectDevice();
        if (then) {
            then();
        }
    });
}

void Accessor::scheduleRetry() {
    post([this](InnerData& data, Session&) {
        EPC_TRACE(2, "Accessor: scheduleRetry()");
        EPC_TRACE(2, "Accessor: scheduleRetry() Retrying in %dms (mInner->mConnectionRetryCount %d).",
                  static_cast<int>(kRetryDelayMs), static_cast<int>(data.mConnectionRetryCount));
        --data.mConnectionRetryCount;
        data.mSequenceActive = false;
        auto self = shared_from_this();
        // The handle is known only once startTimer returns; the callbacks
        // read it in work on "EPC Accessor", after this item.
        auto timer = std::make_shared<int32_t>(-1);
        auto notify = std::make_shared<zarn::proglibs::timeservice::TimeNotify>(
            [self, timer] { self->startRetry(timer); }, [self, timer] { self->cancelRetry(timer); });
        if (auto timeService = mTimeService.get()) {
            *timer = timeService->startTimer(kRetryTimerName, kRetryDelayMs, notify, 0);
            data.mRetryTimer = *timer;
        }
    });
}

void Accessor::startRetry(std::shared_ptr<const int32_t> timer) {
    post([this, timer = std::move(timer)](InnerData& data, Session& session) {
        EPC_TRACE(2, "Accessor: startRetry()");
        // A timer that a new connectDevice gave up, but whose expiry was on its
        // way already, acts on nothing.
        if (*timer != data.mRetryTimer) {
            return;
        }
        data.mRetryTimer = -1;
        // A timer that was already due when disconnectDevice cancelled it
        // does not bring the link up again.
        if (!connectStillRequested(data)) {
            return;
        }
        data.mSequenceActive = true;
        session.connectDevice(getId(), getIpAddress());
        openPorts();
    });
}

void Accessor::startSequence() {
    post([this](InnerData& data, Session& session) {
        // A disconnectDevice while the old ports were closing has withdrawn the request.
        if (!connectStillRequested(data)) {
            return;
        }
        session.connectDevice(getId(), getIpAddress());
        openPorts();
    });
}

void Accessor::cancelRetry(std::shared_ptr<const int32_t> timer) {
    post([this, timer = std::move(timer)](InnerData& data, Session&) {
        EPC_TRACE(2, "Accessor: cancelRetry()");
        // The report comes from the time service's thread, possibly after a
        // new request has armed a timer of its own: that one stays.
        if (*timer != data.mRetryTimer) {
            return;
        }
        if (auto timeService = mTimeService.get()) {
            timeService->cancelTimer(data.mRetryTimer);
        }
        data.mRetryTimer = -1;
    });
}

// --- Helpers ---

void Accessor::post(Work work) {
    mActiveObject->post([self = shared_from_this(), work = std::move(work)] {
        // Taken once, so that a disconnectIPC on another thread cannot pull it
        // away in the middle of the step.
        auto session = self->mSession.get();
        if (!session) {
            return;
        }
        work(*self->mInner.get(), *session);
    });
}

void Accessor::send(zarn::iface::accessori::IAccessorPort& port, Message message,
                    void (Accessor::*replyOperation)(Message)) {
    auto self = shared_from_this();
    port.send(std::move(message),
              std::make_shared<OnMessageReply>(
                  [self, replyOperation](Message reply) { ((*self).*replyOperation)(std::move(reply)); },
                  [self] { self->retry(); }));
}

bool Accessor::connectStillRequested(const InnerData& data) {
    return data.mConnectRequested;
}

}  // namespace zarn::dvcprx::epc_tavik
