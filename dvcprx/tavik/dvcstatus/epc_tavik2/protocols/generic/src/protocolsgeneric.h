#pragma once

// The module object and the module's only meeting point: it walks through the
// framework's phases, creating, starting, stopping and dropping the five engine
// components, and relays the two client modules' commands to the components and
// the components' events to the clients, all on its active object "EPC Protocols".

#include <cstdint>
#include <memory>
#include <string>

#include "IAccessorClient.h"
#include "IControllerState.h"
#include "IControllerStateProtocols.h"
#include "IPingClient.h"
#include "IPrinterState.h"
#include "IPrinterStateProtocols.h"
#include "ITuifClient.h"
#include "zarn/iface/ao/IActiveObject.h"
#include "zarn/iface/ao/Inner.h"
#include "zarn/iface/pri2/Module.h"
#include "zarn/iface/ssm2i/ISsmManager.h"
#include "zarn/iface/systemconfig/ISystemConfig.h"

namespace zarn::dvcprx::epc_tavik {

class Accessor;
class Tuif;
class Board;
class Fmvl;
class Ping;

// The module's name in the framework.
inline constexpr const char* kProtocolsModuleName = "EPC_PROTOCOLS Module";

class Protocols : public zarn::iface::pri2::Module,
                  public IControllerStateProtocols,
                  public IPrinterStateProtocols,
                  public IAccessorClient,
                  public ITuifClient,
                  public IPingClient,
                  public std::enable_shared_from_this<Protocols> {
  public:
    ~Protocols() override;

    // zarn::iface::pri2::Module: each phase posts its work and returns; the
    // work ends with the phase's confirmation.
    void registerModule() override;
    void connectModule() override;
    void disconnectModule() override;
    void terminateModule() override;

    // IControllerStateProtocols
    void setClient(std::shared_ptr<IControllerState> client) override;
    void requestPing(uint32_t timeoutMs) override;
    void connectTuifDevice() override;
    void disconnectTuifDevice() override;
    void gotoNormalMode() override;
    void getVersions() override;
    void enableWatchdog() override;
    void disableWatchdog() override;
    void connectAccessorDevice() override;
    void disconnectAccessorDevice() override;
    void triggerPlugAndPlayCommit() override;
    void requestPrinterReady() override;
    void fmvlRequest1() override;
    void fmvlRequest2() override;

    // IPrinterStateProtocols
    void setClient(std::shared_ptr<IPrinterState> client) override;
    void sendToStandby() override;
    void sendToLowPower() override;
    void sendToSleep() override;
    void sendShutdown() override;
    void sendForcedShutdown() override;
    void sendReboot() override;

    // IAccessorClient
    void onAccessorConnected() override;
    void onAccessorDisconnected() override;

    // ITuifClient
    void onTuifDisconnected(int32_t reason) override;
    void onTuifConnecting(int32_t reason) override;
    void onTuifConnected() override;
    void onDevicePowerStateChanged(TuifDeviceState state) override;
    void onDeviceStatusNormalReported() override;
    void onDeviceStatusComplete() override;
    void onEnterBootrom() override;
    void onEngineIsRebooting() override;
    void onRequestRebootViaPowerSwitch() override;
    void onStartupEvent1(bool value) override;
    void onStartupEvent6(int32_t value, const std::string& text) override;
    void onStartupEvent7() override;
    void onStartupEvent8(bool value) override;
    void onStartupEvent4(uint32_t value) override;
    void onStartupEvent5(uint32_t value) override;
    void onStartupEvent2(uint32_t value) override;
    void onStartupEvent3(uint32_t value) override;

    // IPingClient
    void onPingFailed() override;
    void onPingSucceeded() override;

  protected:
    // Registers the module under kProtocolsModuleName and creates its active
    // object; the same name is the module's name towards the system
    // configuration and the system state manager.
    explicit Protocols(const std::string& activeObjectName);

    // Factories of the components; the model class chooses the model's ones.
    virtual std::shared_ptr<Accessor> createAccessor() = 0;
    virtual std::shared_ptr<Tuif> createTuif() = 0;
    virtual std::shared_ptr<Board> createBoard() = 0;
    virtual std::shared_ptr<Fmvl> createFmvl();
    virtual std::shared_ptr<Ping> createPing();

  private:
    struct InnerData {
        std::shared_ptr<IControllerState> mControllerState;
        std::shared_ptr<IPrinterState> mPrinterState;
        std::shared_ptr<zarn::iface::systemconfig::ISystemConfig> mSystemConfig;
        std::shared_ptr<zarn::iface::systemconfig::IModuleConfig> mConfig;
        std::shared_ptr<zarn::iface::ssm2i::ISsmClient> mSsm;
        std::shared_ptr<Accessor> mAccessor;
        std::shared_ptr<Tuif> mTuif;
        std::shared_ptr<Board> mBoard;
        std::shared_ptr<Fmvl> mFmvl;
        std::shared_ptr<Ping> mPing;
    };

    // Posts work to "EPC Protocols"; the work gets the module's data and holds
    // a shared owner of the module until it has run.
    template <class Work>
    void postWork(Work work);
    // Posts to "EPC Protocols" the call of Operation, with copies of the
    // arguments, on the component or client that the InnerData member Field
    // holds then; dropped when Field is empty.
    template <auto Field, auto Operation, class... Args>
    void relay(Args... args);
    // Posts a phase's work and then the phase's confirmation.
    template <class Work>
    void postPhase(Work work, void (Protocols::*confirm)());

    // The active object's name, under which the module also asks for its
    // configuration and its state-manager client.
    const std::string mActiveObjectName;
    std::shared_ptr<zarn::iface::ao::IActiveObject> mActiveObject;
    zarn::iface::ao::Inner<InnerData> mInner;
};

}  // namespace zarn::dvcprx::epc_tavik
