#pragma once

// The simulated R742MNP engine behind the platform stand-ins' test controls:
// the accessor service, the TUIF library, the transfer and FMVL services and
// the ICMP helper answer the module as a real engine would, with delays in
// platform time, and the scenario's stimuli and faults reach the module
// through them. The delays are timers of the platform's time service, so the
// engine keeps the host's one clock, real or virtual. What the engine sends
// runs on active objects of its own, one per service as the module sees it:
// "SIM Accessor" (the accessor service's thread), "SIM Tuif" (the TUIF
// library's thread) and "SIM Engine" (the transfer and FMVL services). The
// module's calls reach it on the module's threads through the fakes' hooks.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "LoginCheck.h"
#include "Scenario.h"

namespace zarn::iface::accessori::testing {
class FakeAccessor;
struct SentMessage;
}  // namespace zarn::iface::accessori::testing
namespace zarn::iface::tuifi::testing {
class FakeTuif;
struct Request;
}  // namespace zarn::iface::tuifi::testing
namespace zarn::iface::transferi::testing {
class FakeTransfer;
}
namespace zarn::iface::fmvli::testing {
class FakeFmvl;
}
namespace zarn::iface::ao {
class IActiveObject;
}
namespace zarn::proglibs::timeservice {
class ITimeService;
}
namespace icmpapi::testing {
class FakeIcmp;
struct EchoAnswer;
struct EchoRequest;
}  // namespace icmpapi::testing

namespace sim::engine {

struct EngineSettings {
    LoginIdentity identity;     // the controller the engine lets in
    std::string engineAddress;  // where the engine answers, dotted IPv4
    // The versions the login reply gives: two binary-coded decimal bytes
    // each, field 15 the firmware, field 12 the boot ROM.
    int32_t firmwareVersion = 0x0102;
    int32_t bootromVersion = 0x0304;
};

// Delays of the engine's answers, in platform time.
struct EngineTiming {
    std::chrono::milliseconds reply{20};     // an accessor reply or sequence confirmation
    std::chrono::milliseconds notify{50};    // a TUIF notification after a request
    std::chrono::milliseconds power{100};    // a power report after a command
    std::chrono::milliseconds wait{300};     // standby: from the wait report to standby
    std::chrono::milliseconds drop{500};     // a reboot: from the console line to the link dropping
    std::chrono::milliseconds reboot{2000};  // a reboot: from the link dropping to coming back
    std::chrono::milliseconds roundTrip{1};  // an answered ICMP echo
};

class Engine {
  public:
    // What the engine tells the timeline: arrow "<-" for what reached it from
    // the module ("accessor connectDevice id=60 address=127.0.0.1"), "->" for
    // what it sends on its own. Called on any thread; never given a secret.
    using Note = std::function<void(const char* arrow, const std::string& text)>;

    // How the probe's echo passes its time. Blocking: it waits on the time
    // service for the round trip or the timeout, as on the wire. Virtual: on
    // the deterministic platform's virtual clock, it blocks the probe's item
    // with the factory's blockFor, so that the clock and the other queues go on
    // meanwhile; when the probe's object has no thread of its own it cannot
    // block and answers at once.
    enum class Echo { Blocking, Virtual };

    // Installs the fakes of the five services; the module must not have asked
    // for a service yet. The delays run on the time service.
    Engine(EngineSettings settings, std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService,
           Note note, EngineTiming timing = {}, Echo echo = Echo::Blocking);
    // stop, if not done yet.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // A stimulus or a fault of the scenario; returns at once, the engine acts
    // on its own thread.
    void apply(const sim::scenario::engine::Action& action);

    // One call of the module into a service, or one call of a service into
    // the module, as a judge of the run reads it. Never carries a secret: the
    // login token's bytes are left out, only its length and padding show.
    struct Exchange {
        enum class Kind {
            AccessorCall,   // a session call: text is the service's journal line
            AccessorSend,   // a message sent: number, text "port=Admin cmd=0x1 data0/29 value3/4=0x0"
            AccessorReply,  // a reply handed to the module: number, value (field 0), flag (field 16),
                            // detail the versions of a login reply ("12=0x304 15=0x102")
            AccessorFail,   // an error handed to the module for message number
            AccessorEpc,    // text "connectSequenceComplete", "disconnectSequenceComplete", "connectionError"
            TuifRequest,    // a library call: text the operation, suid/bytes for send, address in detail
            TuifEvent,      // an engine event delivered: suid, bytes
            TuifSession,    // text "connecting", "disconnected" with value, or "connected"
            TuifStartup,    // number 1..8, value (flag or value), detail (event 6's text)
            Echo,      // an echo answered: value the status, number the replies, detail the timeout in ms
            Fmvl,      // number 1 or 2: a status request; text "reportStatus": its answer, detail the status
            Transfer,  // text "register NAME" or "requestPrinterReady"; "notify connected" / "notify
                       // disconnected": a notification to the number of clients registered
            // A line of the stand-ins' trail: every call the module made into
            // a platform service and every delivery to it, across services in
            // the order they happened. text the service ("sysconfig", "ao",
            // "timeservice", "tuif", ...), detail the line ("getModuleConfig EPC
            // Accessor -> config 2"); the engine's own objects and timers are
            // left out.
            Service,
        };
        Kind kind = Kind::AccessorCall;
        std::string text;
        std::string detail;
        int32_t number = 0;
        int32_t value = 0;
        bool flag = false;
        uint32_t suid = 0;
        std::vector<uint8_t> bytes;
        sim::scenario::Duration at{};
    };

    // What the engine has seen of the module, for a checker of the module's
    // promises to its peers.
    struct Observed {
        int deviceConnects = 0;          // accessor connectDevice calls
        int connectsWhileConnected = 0;  // a connectDevice on a device already connected
        int portsOpenedTwice = 0;        // openPort of a port already open
        int openPorts = 0;               // open now
        int maxOpenPorts = 0;
        // Each accessor connectDevice (true) and disconnectDevice (false) of
        // the engine's device, with its time, in order.
        std::vector<std::pair<bool, sim::scenario::Duration>> deviceLog;
        // The TUIF commands received, SUID and bytes.
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> commands;
        // Faults of the engine or its services applied so far (a fault-free
        // engine accepts a correct login).
        int faults = 0;
        // Of them, faults at a service's boundary (a service, port or
        // message that gives nothing, replies late or twice, notifications,
        // ICMP and echo faults, unknown events, the transfer service gone):
        // they explain fatal reports of the module.
        int boundaryFaults = 0;
        // Each accessor disconnectDevice that found ports the module had not
        // closed itself: their names ("Admin, Print"). The device's
        // disconnect closes them anyway, which would hide them otherwise.
        std::vector<std::string> portsOpenAtDisconnect;
        // Everything that passed between the module and the engine's services,
        // in the order it happened: the module's calls and what the services
        // handed the module. A judge reads it from where it stopped last.
        std::vector<Exchange> exchanges;
    };
    Observed observed() const;
    // Calls the visitor with the observations under the engine's lock, for a
    // watcher that reads them after every step without copying them.
    template <class Visitor>
    void inspect(Visitor&& visitor) const {
        std::lock_guard state(mMutex);
        visitor(static_cast<const Observed&>(mObserved));
    }
    // The engine's time, for the observations' time stamps.
    void setClock(std::function<sim::scenario::Duration()> now) { mNow = std::move(now); }

    // Stops answering: drops the pending answers, waits for the calls into the
    // engine that are still running, and lets go of everything of the module
    // that the services hold (clients, result objects, sessions). The module
    // must be disconnected before.
    void stop();

  private:
    // The accessor steps of the connect sequence, in order.
    using Step = sim::scenario::engine::Step;
    struct Fault {
        bool error = false;
        int32_t result = 0;
        int32_t times = 0;
    };
    enum class TuifLink { Down, Connecting, Up };

    // Counts a call into the engine from a module thread, so that stop can
    // wait for it; false when the engine has stopped.
    class Entry {
      public:
        explicit Entry(Engine& engine);
        ~Entry();
        explicit operator bool() const { return mEntered; }

      private:
        Engine& mEngine;
        bool mEntered;
    };

    // The engine's active objects, one per service.
    enum class Lane { Accessor, Tuif, Monitors };
    using Work = std::function<void()>;
    struct Lanes;

    void note(const char* arrow, const std::string& text) const;
    // A line of the stand-ins' trail, unless it is the engine's own.
    void trailLine(const std::string& service, const std::string& line);
    // Adds to the exchanges, under the engine's lock (which must not be held).
    void exchange(Exchange entry);
    // The TUIF library's deliveries to the module, each added to the exchanges
    // when it reached a client of the module.
    void deliver(uint32_t suid, const std::vector<uint8_t>& bytes);
    void notifyTuif(const char* what, int32_t reason = 0);
    void notifyStartup(int32_t number, uint32_t value, int32_t number6 = 0, const std::string& text = {});
    // Runs the work on the lane's active object once the platform delay has
    // passed on the time service; dropped when the engine stops first.
    void later(Lane lane, std::chrono::milliseconds delay, Work work);
    // Blocks the calling (module) thread for a platform delay on the time
    // service: true when the delay passed, false when the engine stopped or
    // the sleep was woken first.
    bool sleepFor(std::chrono::milliseconds delay);
    // Wakes the echoes that sleep for their round trip or timeout now: each
    // answers at once as not answered. The place where a cancel of the
    // system's echo ends the wait.
    void wakeSleepingEchoes();

    // Accessor (EngineAccessor.cpp).
    void installAccessor();
    // A call of the service into the session's engine-protocol side, to the exchanges.
    void epc(const char* what);
    void onAccessorCall(const std::string& line);
    void onAccessorSend(const zarn::iface::accessori::testing::SentMessage& message);
    void accessorStimulus(const sim::scenario::engine::Action& action);

    // TUIF (EngineTuif.cpp).
    void installTuif();
    void onTuifRequest(const zarn::iface::tuifi::testing::Request& request);
    void onTuifCommand(uint32_t suid, const std::vector<uint8_t>& bytes);
    void tuifConnectSequence(uint64_t epoch, std::chrono::milliseconds start);
    void sendPower(uint16_t level);
    void sendConsole(const std::string& text);
    bool tuifStimulus(const sim::scenario::engine::Action& action);

    // The time service while the engine runs; empty once it stopped.
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService() const;
    // Faults at the services' boundaries (EngineFaults.cpp); false when the
    // action is none of them.
    bool faultStimulus(const sim::scenario::engine::Action& action);

    // Transfer, FMVL and the ICMP helper (EngineMonitors.cpp).
    void installMonitors();
    // The transfer service tells its status clients it is connected or disconnected.
    void notifyTransfer(bool connected);
    icmpapi::testing::EchoAnswer onEcho(const icmpapi::testing::EchoRequest& request);
    bool monitorStimulus(const sim::scenario::engine::Action& action);

    const EngineSettings mSettings;
    const EngineTiming mTiming;
    const Note mNote;
    const Echo mEcho;
    // The lanes, the time service and the pending timers; shared with the
    // timers' notifications, which may come after the engine has stopped.
    std::shared_ptr<Lanes> mLanes;

    std::unique_ptr<zarn::iface::accessori::testing::FakeAccessor> mAccessor;
    std::shared_ptr<zarn::iface::tuifi::testing::FakeTuif> mTuif;
    std::unique_ptr<zarn::iface::transferi::testing::FakeTransfer> mTransfer;
    std::unique_ptr<zarn::iface::fmvli::testing::FakeFmvl> mFmvl;
    std::unique_ptr<icmpapi::testing::FakeIcmp> mIcmp;

    // Calls into the engine that are running, and whether it has stopped.
    std::mutex mEntryMutex;
    std::condition_variable mEntryDone;
    int mEntries = 0;
    bool mStopped = false;

    // The engine's state; never held while calling into a fake.
    mutable std::mutex mMutex;
    // Accessor.
    bool mDeviceConnected = false;
    bool mSequenceComplete = false;  // the device's connect sequence was confirmed
    uint64_t mDeviceEpoch = 0;       // counts device connections; a reply of an earlier one fails
    std::set<int32_t> mOpenPorts;
    Fault mFaults[5];
    bool mScanner = true;
    std::string mLoginCode;  // empty: the settings' code
    int mClockSkew = 0;
    // TUIF.
    TuifLink mLink = TuifLink::Down;
    uint64_t mLinkEpoch = 0;      // counts link changes; work of an earlier link does nothing
    uint16_t mPower = 3;          // PowerLev: the engine starts in standby
    int mLateSuccesses = 0;       // replies owed on a gone connection that succeed
    int mDuplicateReplies = 0;    // replies delivered twice
    int mConfirmationsTwice = 0;  // connect-sequence confirmations delivered twice
    // Replies held past the end of their device connection: the next of
    // each step's, and those held now, each handed over once.
    int mHeldSteps[5] = {};
    struct HeldReply {
        uint64_t epoch = 0;                 // the device connection it was sent on
        std::function<void(bool)> deliver;  // true: as a late success
        bool done = false;
    };
    std::vector<std::shared_ptr<HeldReply>> mHeldReplies;
    void releaseHeld(const std::shared_ptr<HeldReply>& held, bool late);
    // Probe.
    bool mReachable = true;
    std::vector<uint32_t> mEchoStatuses;  // statuses of the next echoes, oldest first
    Observed mObserved;
    std::function<sim::scenario::Duration()> mNow;
    // The handles of the engine's own timers, whose lines are not the module's.
    std::set<int32_t> mOwnTimers;
};

}  // namespace sim::engine
