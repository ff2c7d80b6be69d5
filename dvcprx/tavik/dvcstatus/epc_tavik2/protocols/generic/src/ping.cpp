#include "ping.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "icmpapi.h"
#include "modelsettings.h"
#include "zarn/dvcprx/epc_tavik/IConnector.h"
#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/lang/Os.h"
#include "zarn/lang/System.h"
#include "zarn/proglibs/trace.h"

namespace zarn::dvcprx::epc_tavik {

namespace {

constexpr const char* kLocalAddress = "127.0.0.1";
constexpr char kRequestData[] = "Data Buffer";  // 12 bytes with its terminating zero
constexpr DWORD kReplyBufferSize = 68;

static_assert(sizeof kRequestData == 12);
static_assert(sizeof(ICMP_ECHO_REPLY) <= kReplyBufferSize, "the reply buffer must hold one record");

bool isEngineLocal() {
    auto connector = IConnector::getConnector();
    return connector && connector->isEngineLocal();
}

// After the echo's own timeout, the time its return, the close of the handle
// and the end of the probe may take before stop gives up waiting.
constexpr auto kStopGrace = std::chrono::milliseconds(250);

// The reply buffer comes from the heap for each probe and goes back before the
// client is told.
struct FreeBuffer {
    void operator()(void* buffer) const { std::free(buffer); }
};
using ReplyBuffer = std::unique_ptr<void, FreeBuffer>;

}  // namespace

Ping::Ping(IPingClient& client)
    : mActiveObject(zarn::iface::ao::IObjectFactory::GetObjectFactory()->createObject("EPC Ping")),
      mInnerData(mActiveObject, chooseAddresses()),
      mClient(client),
      mControl(std::make_shared<Control>()) {}

Ping::~Ping() {
    EPC_TRACE(2, "%s", "");
    // Probes still queued find the probe gone through their weak owner.
    std::lock_guard lock(mControl->mutex);
    mControl->stopped = true;
}

Ping::InnerData Ping::chooseAddresses() {
    // A local engine (the simulator, or one on this machine) answers on the
    // loopback; otherwise the probe uses the engine link's configured pair.
    InnerData data;
    data.sourceAddress = isEngineLocal() ? kLocalAddress : settings::read(settings::kControllerAddress);
    data.destinationAddress = isEngineLocal() ? kLocalAddress : settings::read(settings::kEngineAddress);
    return data;
}

void Ping::requestPing(uint32_t timeout) {
    mActiveObject->post([weak = weak_from_this(), control = mControl, timeout] {
        std::shared_ptr<Ping> self;
        {
            std::lock_guard lock(control->mutex);
            if (control->stopped) {
                return;
            }
            self = weak.lock();
            if (!self) {
                return;
            }
            control->running = true;
        }
        self->ping(timeout);
        // The owner's reference is the last one once stop has seen this.
        self.reset();
        std::lock_guard lock(control->mutex);
        control->running = false;
        control->idle.notify_all();
    });
}

void Ping::stop() {
    std::unique_lock lock(mControl->mutex);
    mControl->stopped = true;
    HANDLE echo = mControl->echo;
    // Cut short outside the lock, so that the probe can take it as soon as
    // its echo returns. An echo that ended meanwhile makes the cut fail on a
    // closed handle, which does no harm.
    lock.unlock();
    if (echo != nullptr && IcmpCancelEcho(echo) == 0) {
        const int32_t code = zarn::lang::System::getLastErrorCode();
        EPC_TRACE(1, "IcmpCancelEcho failed: [%d]", code);
    }
    lock.lock();
    // Where the echo cannot be cut short it ends at its own timeout.
    const auto now = std::chrono::steady_clock::now();
    const auto deadline =
        (mControl->echo != nullptr ? std::max(mControl->echoDeadline, now) : now) + kStopGrace;
    if (!mControl->idle.wait_until(lock, deadline, [this] { return !mControl->running; })) {
        EPC_TRACE(1, "Ping::stop: the probe outlasts its echo's timeout");
    }
}

void Ping::ping(uint32_t timeout) {
    InnerData* data = mInnerData.get();

    IPAddr destination = 0;
    IPAddr source = 0;
    const bool destinationConverted =
        zarn::lang::os::parseIpv4(data->destinationAddress.c_str(), destination);
    if (!destinationConverted) {
        EPC_FATAL("Conversion of ip adress (%s) failed!",
                  zarn::proglibs::trace::escaped(data->destinationAddress).c_str());
    }
    const bool sourceConverted = zarn::lang::os::parseIpv4(data->sourceAddress.c_str(), source);
    if (!sourceConverted) {
        EPC_FATAL("Conversion of source ip adress (%s) failed!",
                  zarn::proglibs::trace::escaped(data->sourceAddress).c_str());
    }
    // Without both addresses there is nothing sound to send to or from.
    if (!destinationConverted || !sourceConverted) {
        mClient.onPingFailed();
        return;
    }

    HANDLE icmpFile = IcmpCreateFile();
    if (icmpFile == INVALID_HANDLE_VALUE) {
        // Taken at once: tracing may change the thread's last error.
        const int32_t code = zarn::lang::System::getLastErrorCode();
        const std::string text = zarn::lang::System::getLastErrorString();
        EPC_TRACE(1, "Could not create Icmp file: [%d,%s]", code, text.c_str());
        mClient.onPingFailed();
        return;
    }

    bool succeeded = false;
    ReplyBuffer replyBuffer(std::malloc(kReplyBufferSize));
    if (!replyBuffer) {
        const int32_t code = zarn::lang::System::getLastErrorCode();
        EPC_TRACE(1, "Could not allocate ReplyBuffer: [%d]", code);
    } else {
        char requestData[sizeof kRequestData];
        std::memcpy(requestData, kRequestData, sizeof requestData);
        bool stopped = false;
        {
            // A stop from now on cuts this echo short.
            std::lock_guard lock(mControl->mutex);
            stopped = mControl->stopped;
            mControl->echo = icmpFile;
            mControl->echoDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
        }
        const DWORD replies = stopped ? 0
                                      : IcmpSendEcho2Ex(icmpFile, nullptr, nullptr, nullptr, source,
                                                        destination, requestData, sizeof requestData, nullptr,
                                                        replyBuffer.get(), kReplyBufferSize, timeout);
        {
            std::lock_guard lock(mControl->mutex);
            mControl->echo = nullptr;
        }
        if (stopped) {
            replyBuffer.reset();
        } else if (replies == 0) {
            const int32_t code = zarn::lang::System::getLastErrorCode();
            EPC_TRACE(1, "IcmpSendEcho2Ex failed: [%d]", code);
            replyBuffer.reset();
        } else {
            ICMP_ECHO_REPLY reply;
            std::memcpy(&reply, replyBuffer.get(), sizeof reply);
            char replyText[22] = {};
            if (!zarn::lang::os::formatIpv4(reply.Address, replyText, sizeof replyText)) {
                EPC_FATAL("Conversion of reply address failed!");
                std::strcpy(replyText, "unknown");
            }
            EPC_TRACE(2,
                      "Sent Icmp message to [%s]. Got [%ld] responses from [%s]. Status [%d]. Roundtrip time "
                      "[%ld].",
                      data->destinationAddress.c_str(), static_cast<long>(replies), replyText,
                      static_cast<int>(reply.Status), static_cast<long>(reply.RoundTripTime));
            switch (reply.Status) {
                case IP_DEST_NET_UNREACHABLE:
                    EPC_TRACE(2, "Destination network unreachable");
                    break;
                case IP_DEST_HOST_UNREACHABLE:
                    EPC_TRACE(2, "Destination host unreachable");
                    break;
                case IP_REQ_TIMED_OUT:
                    EPC_TRACE(2, "Request timed out");
                    break;
                default:
                    succeeded = true;
                    break;
            }
            replyBuffer.reset();
        }
    }

    if (IcmpCloseHandle(icmpFile) == 0) {
        const int32_t code = zarn::lang::System::getLastErrorCode();
        EPC_TRACE(1, "IcmpCloseHandle failed: [%d]", code);
    }

    // After stop the outcome goes to no one: the client may be on its way out.
    // The client only posts, so stop waits at most for that post.
    std::lock_guard lock(mControl->mutex);
    if (mControl->stopped) {
        EPC_TRACE(2, "Ping stopped: the outcome is not reported");
    } else if (succeeded) {
        mClient.onPingSucceeded();
    } else {
        mClient.onPingFailed();
    }
}

}  // namespace zarn::dvcprx::epc_tavik
