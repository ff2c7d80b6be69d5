#pragma once

namespace zarn::dvcprx::epc_tavik {

// Told by the accessor link when its connect or disconnect sequence completes.
class IAccessorClient {
  public:
    virtual void onAccessorConnected() = 0;
    virtual void onAccessorDisconnected() = 0;

  protected:
    ~IAccessorClient() = default;
};

}  // namespace zarn::dvcprx::epc_tavik
