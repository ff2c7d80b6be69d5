/*
 * Gives the controller-state client its way to send requests to the module. No operation returns a
 * result, so a caller cannot learn an outcome from the call itself; the client registered through
 * setClient is the channel on which the module reports events.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "IControllerState.h"
#include "zarn/iface/IReference.h"

namespace zarn::dvcprx::epc_tavik {

// Offered to the controller-state client through the EPC connector. Every
// operation only queues the request and returns.
class IControllerStateProtocols : public zarn::iface::IReference {
  public:
    ~IControllerStateProtocols() override = default;

    // The client arrives as a shared_ptr, so an implementation that stores it keeps the client
    // alive.
    virtual void setClient(std::shared_ptr<IControllerState> client) = 0;
    virtual void requestPing(uint32_t timeoutMs) = 0;
    virtual void connectTuifDevice() = 0;
    virtual void disconnectTuifDevice() = 0;
    virtual void gotoNormalMode() = 0;
    virtual void getVersions() = 0;
    virtual void enableWatchdog() = 0;
    virtual void disableWatchdog() = 0;
    virtual void connectAccessorDevice() = 0;
    virtual void disconnectAccessorDevice() = 0;
    virtual void triggerPlugAndPlayCommit() = 0;
    virtual void requestPrinterReady() = 0;
    virtual void fmvlRequest1() = 0;
    virtual void fmvlRequest2() = 0;
};

}  // namespace zarn::dvcprx::epc_tavik
