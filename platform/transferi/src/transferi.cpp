// The transfer stand-in: a service that keeps its registered status clients
// and does nothing else. Tests and the simulator put their own service in its
// place (testing/).

#include <algorithm>
#include <mutex>
#include <vector>

#include "transferinternal.h"
#include "zarn/iface/transferi/ITransfer.h"
#include "zarn/platform/ServiceProvider.h"

namespace zarn::iface::transferi {

namespace {

class LocalService : public ITransfer {
  public:
    void registerStatusClient(const std::string&, std::shared_ptr<IStatusClient> client) override {
        std::lock_guard lock(mMutex);
        mClients.push_back(std::move(client));
    }
    void unregisterStatusClient(std::shared_ptr<IStatusClient> client) override {
        std::shared_ptr<IStatusClient> released;  // let go outside the lock
        std::lock_guard lock(mMutex);
        auto it = std::find(mClients.begin(), mClients.end(), client);
        if (it != mClients.end()) {
            released = std::move(*it);
            mClients.erase(it);
        }
    }
    void requestPrinterReady() override {}

  private:
    std::mutex mMutex;
    std::vector<std::shared_ptr<IStatusClient>> mClients;
};

zarn::platform::ServiceProvider<ITransfer> gProvider;

}  // namespace

void detail::setProvider(Provider provider) {
    gProvider.set(std::move(provider));
}

std::shared_ptr<ITransfer> ITransfer::Connect() {
    return gProvider.get([] {
        static const auto service = std::make_shared<LocalService>();
        return service;
    });
}

}  // namespace zarn::iface::transferi
