#pragma once

#include <memory>
#include <string>

namespace zarn::iface::transferi {

class IStatusClient {
public:
    virtual ~IStatusClient() = default;
    virtual void connected() = 0;
    virtual void disconnected() = 0;
};

class ITransfer {
public:
    virtual ~ITransfer() = default;

    static std::shared_ptr<ITransfer> Connect();

    virtual void registerStatusClient(const std::string& name, std::shared_ptr<IStatusClient> client) = 0;
    virtual void unregisterStatusClient(std::shared_ptr<IStatusClient> client) = 0;
    virtual void requestPrinterReady() = 0;
};

}  // namespace zarn::iface::transferi
