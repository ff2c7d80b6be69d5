#pragma once

#include <memory>
#include <string>

namespace zarn::iface::ssm2i {

// A module's client of the system state manager.
class ISsmClient {
  public:
    virtual ~ISsmClient() = default;
    virtual void requestReboot() = 0;
};

class ISsmManager {
  public:
    virtual ~ISsmManager() = default;

    static std::shared_ptr<ISsmManager> Connect();

    virtual std::shared_ptr<ISsmClient> getClient(const std::string& moduleName) = 0;
};

}  // namespace zarn::iface::ssm2i
