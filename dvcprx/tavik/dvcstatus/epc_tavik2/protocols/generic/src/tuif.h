#pragma once

// The TUIF control link: the module's session with the engine's control
// interface. It opens the session and the engine start-up service, forwards the
// controller's requests and power commands, relays the library's notifications
// to its client, and moves the engine's decoded device events onto "EPC Tuif".

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ITuifClient.h"
#include "TuifDeviceState.h"
#include "servicehandle.h"
#include "zarn/iface/ao/IActiveObject.h"
#include "zarn/iface/ao/Inner.h"
#include "zarn/iface/tuifi/Tuif.h"

namespace zarn::dvcprx::epc_tavik {

class ITuifMessageFactory;

class Tuif : public zarn::iface::tuifi::ISessionClient,
             public zarn::iface::tuifi::IEngineStartupEventClient,
             public std::enable_shared_from_this<Tuif> {
  public:
    // Creates "EPC Tuif" and gives the factory this Tuif as the target of its
    // decoded events. The client must outlive the Tuif.
    Tuif(ITuifClient& client, std::shared_ptr<ITuifMessageFactory> messageFactory);
    ~Tuif() override;

    Tuif(const Tuif&) = delete;
    Tuif& operator=(const Tuif&) = delete;

    // Open and close the session, on the caller's thread ("EPC Protocols").
    void connectIPC();
    void disconnectIPC();
    // Called by the owner before its last release, on "EPC Protocols": from
    // then on no work on "EPC Tuif" takes a shared owner, and work that holds
    // one now is waited for, so that the owner's release is the last one.
    void stop();

    // Requests: each is queued on "EPC Tuif" and returns at once.
    void connectDevice();
    void disconnectDevice();
    void gotoNormalMode();
    void getVersions();
    void generateEngineReports();
    void generateEngineLogging();
    void getEngineReports();
    void getEngineLogging();
    void enableWatchdog();
    void disableWatchdog();

    // zarn::iface::tuifi::ISessionClient: relayed to the client on the library's thread.
    void onConnecting(int32_t reason) override;
    void onDisconnected(int32_t reason) override;
    void onConnected() override;

    // The engine's address on the engine link, dotted IPv4.
    virtual std::string getEngineAddress();

    // Power commands, called on "EPC Protocols". Standby decides on "EPC Tuif"
    // from the last reported power state; the others send at once.
    virtual void sendToStandby();
    virtual void sendToLowPower();
    virtual void sendToSleep();
    virtual void sendShutdown();
    virtual void sendForcedShutdown();
    virtual void sendReboot();

    // zarn::iface::tuifi::IEngineStartupEventClient: relayed to the client on the library's thread.
    void onStartupEvent1(bool value) override;
    void onStartupEvent2(uint32_t value) override;
    void onStartupEvent3(uint32_t value) override;
    void onStartupEvent4(uint32_t value) override;
    void onStartupEvent5(uint32_t value) override;
    void onStartupEvent6(int32_t value, const std::string& text) override;
    void onStartupEvent7() override;
    void onStartupEvent8(bool value) override;

    // Device events, called by the message factory on the library's thread;
    // each only queues its work on "EPC Tuif".
    void onDevicePowerStateChanged(TuifDeviceState state);
    void onDeviceStatusNormal();
    void onDeviceStatusComplete();
    void onEnterBootrom();
    void onEngineIsRebooting();
    void onRequestRebootViaPowerSwitch();

    // The state's name for traces; "???" after a report for a value outside
    // the vocabulary.
    static const char* toString(TuifDeviceState state);

  private:
    struct InnerData {
        TuifDeviceState mDeviceState = TuifStateSleep;
    };

    // Shared by the Tuif and its queued work: once stopped, no work takes a
    // shared owner any more, and stop waits for those that hold one (running).
    struct Control {
        std::mutex mutex;
        std::condition_variable idle;
        bool stopped = false;
        int running = 0;
    };

    // Queues work for "EPC Tuif" that runs only if this Tuif still exists
    // then; work that finds it gone does nothing. The work is wrapped once,
    // by value, so that a small one is queued without an allocation.
    template <class Work>
    void post(Work work);

    std::shared_ptr<zarn::iface::ao::IActiveObject> mActiveObject;
    zarn::iface::ao::Inner<InnerData> mInnerData;
    // Set on "EPC Protocols" by connectIPC and disconnectIPC, read by the
    // work on "EPC Tuif".
    ServiceHandle<zarn::iface::tuifi::ITuif> mTuifConnection;
    ServiceHandle<zarn::iface::tuifi::ISession> mSession;
    ServiceHandle<zarn::iface::tuifi::IEngineStartupService> mStartupService;
    ITuifClient& mClient;
    std::shared_ptr<ITuifMessageFactory> mMessageFactory;
    const std::shared_ptr<Control> mControl;
};

}  // namespace zarn::dvcprx::epc_tavik
