#pragma once

#include <memory>

#include "IPrinterState.h"
#include "zarn/iface/IReference.h"

namespace zarn::dvcprx::epc_tavik {

// Offered to the printer-state client through the EPC connector: the engine's
// power commands. Every operation only queues the request and returns.
class IPrinterStateProtocols : public zarn::iface::IReference {
  public:
    ~IPrinterStateProtocols() override = default;

    virtual void setClient(std::shared_ptr<IPrinterState> client) = 0;
    virtual void sendToStandby() = 0;
    virtual void sendToLowPower() = 0;
    virtual void sendToSleep() = 0;
    virtual void sendShutdown() = 0;
    virtual void sendForcedShutdown() = 0;
    virtual void sendReboot() = 0;
};

}  // namespace zarn::dvcprx::epc_tavik
