// The process default connector: a real time service, an error reporter that
// keeps the codes, and a local engine. Tests and the host install their own
// connector (testing/).

#include <mutex>
#include <vector>

#include "connectorinternal.h"
#include "zarn/dvcprx/epc_tavik/IConnector.h"
#include "zarn/proglibs/timeservice/TimeService.h"

namespace zarn::dvcprx::epc_tavik {

namespace {

// Appends under its own lock, so codes reported from several threads land in one order and a
// repeated code is kept each time.
class KeepingErrorReporter : public IErrorReporter {
  public:
    void report(int32_t code) override {
        std::lock_guard lock(mMutex);
        mCodes.push_back(code);
    }

  private:
    std::mutex mMutex;
    std::vector<int32_t> mCodes;
};

// One mutex guards the time service and both protocol slots. Getters return a shared_ptr copy, so
// a caller's object stays alive after the slot is replaced or emptied.
class DefaultConnector : public IConnector {
  public:
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> getTimeService() override {
        // Held across the check and the creation, so two threads that ask first at the same moment
        // still get the same service.
        std::lock_guard lock(mMutex);
        if (!mTimeService) {
            // Created on first use, so that a process that never asks starts no thread.
            mTimeService = zarn::proglibs::timeservice::createTimeService();
        }
        return mTimeService;
    }
    // Needs no lock: the pointer is const and set during construction.
    std::shared_ptr<IErrorReporter> getErrorReporter() override { return mErrorReporter; }
    bool isEngineLocal() override { return true; }

    void setControllerStateProtocols(std::shared_ptr<IControllerStateProtocols> protocols) override {
        std::lock_guard lock(mMutex);
        mControllerStateProtocols = std::move(protocols);
    }
    void setPrinterStateProtocols(std::shared_ptr<IPrinterStateProtocols> protocols) override {
        std::lock_guard lock(mMutex);
        mPrinterStateProtocols = std::move(protocols);
    }
    std::shared_ptr<IControllerStateProtocols> getControllerStateProtocols() override {
        std::lock_guard lock(mMutex);
        return mControllerStateProtocols;
    }
    std::shared_ptr<IPrinterStateProtocols> getPrinterStateProtocols() override {
        std::lock_guard lock(mMutex);
        return mPrinterStateProtocols;
    }

  private:
    std::mutex mMutex;
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> mTimeService;
    const std::shared_ptr<IErrorReporter> mErrorReporter = std::make_shared<KeepingErrorReporter>();
    std::shared_ptr<IControllerStateProtocols> mControllerStateProtocols;
    std::shared_ptr<IPrinterStateProtocols> mPrinterStateProtocols;
};

std::mutex gMutex;
std::shared_ptr<IConnector> gInstalled;

}  // namespace

void detail::install(std::shared_ptr<IConnector> connector) {
    // Swaps only what later getConnector calls see; a caller that already holds the earlier
    // connector keeps it alive and in use.
    std::lock_guard lock(gMutex);
    gInstalled = std::move(connector);
}

std::shared_ptr<IConnector> IConnector::getConnector() {
    {
        // The scope ends before the default is built, so gMutex is not held during that
        // construction.
        std::lock_guard lock(gMutex);
        if (gInstalled) {
            return gInstalled;
        }
    }
    // Built once, by the first call that finds nothing installed. It outlives later installs, so
    // interfaces set on it are still there when the default comes back.
    static const auto connector = std::make_shared<DefaultConnector>();
    return connector;
}

}  // namespace zarn::dvcprx::epc_tavik
