#pragma once

// The controller's link with the engine's accessor service: a session with
// the service, the engine connection, the ports opened and initialised one
// reply at a time, and the restart of the whole sequence after a failure. A
// model class supplies the engine's identity; the client hears when the link
// is up and when it is down again.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IAccessorClient.h"
#include "servicehandle.h"
#include "zarn/iface/accessori/Accessor.h"
#include "zarn/iface/ao/IActiveObject.h"
#include "zarn/iface/ao/Inner.h"
#include "zarn/iface/systemconfig/ISystemConfig.h"
#include "zarn/proglibs/timeservice/ITimeService.h"

namespace zarn::dvcprx::epc_tavik {

// The result object of one message sent on a port: it hands the reply or the
// error to the two callbacks it was made with. The first onReply or onError
// decides; a later call, as from a service that repeats an answer, is ignored.
class OnMessageReply : public zarn::iface::accessori::IMessageResult {
  public:
    using ReplyHandler = std::function<void(std::shared_ptr<zarn::iface::accessori::IMessage>)>;
    using ErrorHandler = std::function<void()>;

    OnMessageReply(ReplyHandler replyHandler, ErrorHandler errorHandler);
    ~OnMessageReply() override;

    // IMessageResult
    void onReply(std::shared_ptr<zarn::iface::accessori::IMessage> reply) override;
    void onError() override;

  private:
    ReplyHandler mReplyHandler;
    ErrorHandler mErrorHandler;
    // Set by the first answer; the service may answer on any thread.
    std::atomic<bool> mAnswered{false};
};

class Accessor : public zarn::iface::accessori::ISessionClient,
                 public zarn::iface::accessori::IEpc,
                 public std::enable_shared_from_this<Accessor> {
  public:
    // Retries per connect request, the pause before each and the code
    // reported once they are used up.
    static constexpr int32_t kConnectionRetries = 12;
    static constexpr uint32_t kRetryDelayMs = 10000;
    static constexpr const char* kRetryTimerName = "EPC Tavik Retry Accessor Connection";
    static constexpr int32_t kRetriesUsedUpCode = 11520;
    // The admin step builds the login token into a buffer of this size.
    static constexpr uint32_t kLoginTokenCapacity = 36;

    // The client is not owned and outlives the Accessor.
    explicit Accessor(IAccessorClient& client);
    ~Accessor() override;

    // Opens the service session; runs on the caller's thread.
    void connectIPC();
    // Starts the connect sequence with a fresh retry budget. A sequence that
    // runs, waits to start or is up serves the request: no second login, and
    // the budget is restored. During the retry pause it cancels the pause and
    // starts at once; while the link is going down it starts once the
    // disconnect has closed the ports.
    void connectDevice();
    // Ends the engine connection; the client hears when the ports are closed.
    void disconnectDevice();
    // Closes the service session and drops the platform objects; runs on the
    // caller's thread. Work that runs later finds them gone and does nothing.
    void disconnectIPC();

    // ISessionClient
    void connected() override;
    void onNotification1(std::shared_ptr<zarn::iface::accessori::ISessionNotification> notification) override;
    void onNotification2(std::shared_ptr<zarn::iface::accessori::ISessionNotification> notification) override;

    // The engine's identity. The code and the device text are secrets: they
    // are read from the settings for each use and never traced or kept.
    virtual std::string getLoginName() const;
    virtual std::string getLoginCode() const;
    virtual std::string getLoginDevice() const = 0;
    virtual int32_t getId() const = 0;
    virtual std::string getIpAddress() const;
    virtual bool isScannerSupported() const = 0;
    virtual uint32_t getModelEventMask3() const = 0;
    virtual uint32_t getModelEventMask1() const = 0;

    // IEpc
    void connectSequenceComplete() override;
    void disconnectSequenceComplete() override;
    void connectionError() override;

  private:
    // Tests read the connection state through it, on "EPC Accessor".
    friend struct AccessorTestPeer;

    // The phases of the link. The retry pause and the state after the
    // retries are used up are both Down: the retry timer and the open ports
    // of the connection state tell them apart.
    enum class Phase {
        // No sequence under way.
        Down,
        // A start (a connect request, or a restart that fell due) waits for
        // the ports to be closed by the teardown under way.
        Queued,
        // The steps of the sequence run, one reply at a time.
        Connecting,
        // The sequence has asked the service to confirm it.
        Confirming,
        // The service confirmed the sequence: the link is up.
        Up,
        // The service lost the link while a sequence ran or the link was up:
        // that sequence is over, and the service's disconnect runs.
        Lost,
    };
    struct Link {
        Phase phase = Phase::Down;
        // The number of the sequence the phase speaks of. Each start,
        // restart and disconnectDevice moves it on: a step or reply of an
        // earlier one acts on nothing.
        uint32_t attempt = 0;
        // Disconnects under way whose ports are not closed yet (asked for by
        // the controller, or run by the service after it lost the link).
        int32_t teardowns = 0;
    };

    struct InnerData {
        bool mHasScanner = false;
        // From connectDevice until disconnectDevice; retries only while set.
        bool mConnectRequested = false;
        int32_t mConnectionRetryCount = 0;
        int32_t mRetryTimer = -1;
        bool mConnected = false;
        // Every port opened since the last close, in opening order.
        std::vector<zarn::iface::accessori::PortType> mOpenPorts;
        // Where the link stands beside the fields above, as one value: a
        // step, a reply or a confirmation acts only in the phase that awaits
        // it, so that nothing of an attempt that is over can bring it back.
        Link mLink;
    };

    using Message = std::shared_ptr<zarn::iface::accessori::IMessage>;
    using Session = zarn::iface::accessori::IAccessorSession;

    // Sequence steps of one attempt; each posts its work to "EPC Accessor"
    // and does nothing once the attempt is no longer the current one.
    void openPorts(uint32_t attempt);
    void openPort(uint32_t attempt, zarn::iface::accessori::PortType type);
    void initAdminPort(uint32_t attempt);
    void initPrintPort(uint32_t attempt);
    void initTransPort(uint32_t attempt);
    void initScanPort(uint32_t attempt);
    void setEventNotifications(uint32_t attempt);
    void initAdminReply(uint32_t attempt, Message reply);
    void initPrintReply(uint32_t attempt, Message reply);
    void initTransReply(uint32_t attempt, Message reply);
    void initScanReply(uint32_t attempt, Message reply);
    void setEventNotificationsReply(uint32_t attempt, Message reply);

    // Retry and teardown; each posts its work to "EPC Accessor".
    void retry(uint32_t attempt);
    // The callable runs in the same work item, once the ports are closed.
    using Work = std::function<void(InnerData& data, Session& session)>;
    using RequestWork = std::function<void(InnerData& data, Session* session)>;
    void closeAllPorts(RequestWork then);
    // The same for the teardown of a failed attempt: nothing is closed when a
    // newer attempt has started meanwhile, as the ports are then its own.
    void closeAllPortsOf(uint32_t attempt, RequestWork then);
    static void closePortsNow(InnerData& data, Session* session);
    void scheduleRetry(uint32_t attempt);
    // The timer's expiry and its cancel report name the handle of their timer
    // (set once startTimer has given it), so that a report of a timer given up
    // meanwhile acts on nothing.
    void startRetry(std::shared_ptr<const int32_t> timer);
    // The time service's report that the timer was cancelled; it acts only on
    // the timer the link still holds, never on a newer one.
    void cancelRetry(std::shared_ptr<const int32_t> timer);
    // A new attempt, in work on "EPC Accessor": the session's connect and
    // the first step.
    // Without a session the attempt fails at once and goes to retry.
    void beginAttempt(InnerData& data, Session* session);

    // What disconnectIPC shares with the posted work, the reply objects and
    // the timer's notify object, which hold it and only a weak owner of the
    // link: once stopped, none of them takes a shared owner any more, and
    // disconnectIPC waits for those that hold one (running).
    struct Control {
        std::mutex mutex;
        std::condition_variable idle;
        bool stopped = false;
        int running = 0;
    };
    // Calls with a shared owner of the link, unless the link is stopped or gone.
    template <class Call>
    static void withOwner(const std::weak_ptr<Accessor>& weak, const std::shared_ptr<Control>& control,
                          Call&& call);

    // Queues work on "EPC Accessor". It runs with the connection state and
    // the session, and does nothing without a session (never opened, or
    // closed by disconnectIPC).
    void post(Work work);
    // The same for the controller's requests and the retry logic, which are
    // answered without a session as well; the session is null then. Neither
    // runs once disconnectIPC has stopped the link.
    void postRequest(RequestWork work);
    // Sends the message on the port; the reply goes to the attempt's reply
    // operation, an error to retry.
    void send(zarn::iface::accessori::IAccessorPort& port, Message message, uint32_t attempt,
              void (Accessor::*replyOperation)(uint32_t, Message));
    // The attempt is the one the link speaks of, and the controller still
    // wants the link: a failure of it goes to the retry logic.
    static bool isCurrent(const InnerData& data, uint32_t attempt);
    // The same, with the attempt's steps running: only then does a step, or a
    // successful reply, go on.
    static bool isRunning(const InnerData& data, uint32_t attempt);
    // Sets the handle of the pending retry timer, in work on "EPC Accessor",
    // and the copy that disconnectIPC cancels.
    void setRetryTimer(InnerData& data, int32_t timer);

    std::shared_ptr<zarn::iface::ao::IActiveObject> mActiveObject;
    zarn::iface::ao::Inner<InnerData> mInner;
    // Set by connectIPC and disconnectIPC on the caller's thread, read by the
    // work on "EPC Accessor".
    ServiceHandle<zarn::iface::accessori::IAccessor> mAccessorService;
    ServiceHandle<zarn::iface::accessori::IAccessorSession> mSession;
    IAccessorClient& mClient;
    ServiceHandle<zarn::iface::systemconfig::ISystemConfig> mSystemConfig;
    ServiceHandle<zarn::iface::systemconfig::IModuleConfig> mConfig;
    ServiceHandle<zarn::proglibs::timeservice::ITimeService> mTimeService;
    // The retry timer the time service holds, for disconnectIPC on
    // "EPC Protocols" to cancel; mInner's handle is readable only on
    // "EPC Accessor". It also guards starting a timer against the time
    // service being taken meanwhile.
    std::mutex mRetryTimerMutex;
    int32_t mPendingRetryTimer = -1;
    std::shared_ptr<Control> mControl;

    // The engine's address, read from the settings on first use.
    mutable std::once_flag mIpAddressOnce;
    mutable std::string mIpAddress;
};

}  // namespace zarn::dvcprx::epc_tavik
