#pragma once

namespace zarn::dvcprx::epc_tavik {

// Told by the reachability probe whether the engine answered one echo.
class IPingClient {
  public:
    virtual void onPingFailed() = 0;
    virtual void onPingSucceeded() = 0;

  protected:
    ~IPingClient() = default;
};

}  // namespace zarn::dvcprx::epc_tavik
