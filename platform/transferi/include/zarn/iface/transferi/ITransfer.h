#pragma once

// The transfer service client: status clients registered under a name hear
// when the service's connection comes and goes; a client may ask the service
// to make the printer ready.

#include <memory>
#include <string>

namespace zarn::iface::transferi {

// Told of the service's connection, on any thread of the service.
class IStatusClient {
  public:
    virtual ~IStatusClient() = default;
    virtual void connected() = 0;
    virtual void disconnected() = 0;
};

class ITransfer {
  public:
    virtual ~ITransfer() = default;

    // The process's connection to the service.
    static std::shared_ptr<ITransfer> Connect();

    // The service holds the client until it is unregistered.
    virtual void registerStatusClient(const std::string& name, std::shared_ptr<IStatusClient> client) = 0;
    virtual void unregisterStatusClient(std::shared_ptr<IStatusClient> client) = 0;
    virtual void requestPrinterReady() = 0;
};

}  // namespace zarn::iface::transferi
