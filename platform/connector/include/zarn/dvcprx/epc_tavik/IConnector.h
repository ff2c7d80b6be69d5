#pragma once

#include <cstdint>
#include <memory>

#include "epc_tavik2/IControllerStateProtocols.h"
#include "epc_tavik2/IPrinterStateProtocols.h"
#include "zarn/proglibs/timeservice/ITimeService.h"

namespace zarn::dvcprx::epc_tavik {

// Receives the error codes of permanent failures.
class IErrorReporter {
  public:
    virtual ~IErrorReporter() = default;
    virtual void report(int32_t code) = 0;
};

// The EPC connector: hands the engine-protocol module's state interfaces to
// the client modules and gives the module the shared platform objects.
class IConnector {
  public:
    virtual ~IConnector() = default;

    static std::shared_ptr<IConnector> getConnector();

    virtual std::shared_ptr<zarn::proglibs::timeservice::ITimeService> getTimeService() = 0;
    virtual std::shared_ptr<IErrorReporter> getErrorReporter() = 0;
    // True when the engine runs on this machine (simulated or co-located).
    virtual bool isEngineLocal() = 0;

    // An empty owner withdraws the interface.
    virtual void setControllerStateProtocols(std::shared_ptr<IControllerStateProtocols> protocols) = 0;
    virtual void setPrinterStateProtocols(std::shared_ptr<IPrinterStateProtocols> protocols) = 0;

    // What the client modules take.
    virtual std::shared_ptr<IControllerStateProtocols> getControllerStateProtocols() = 0;
    virtual std::shared_ptr<IPrinterStateProtocols> getPrinterStateProtocols() = 0;
};

}  // namespace zarn::dvcprx::epc_tavik
