/*
 * Stands in for the connector and records how a module uses it. Constructing a FakeConnector
 * installs a shared inner Connector, which the module reaches through IConnector::getConnector;
 * its calls leave interfaces, journal lines and error codes in that object. The test reads and
 * changes the same fields through the outer class, under the one mutex both sides share. A
 * reported code enters the journal and the code list before it reaches the listener.
 */
#include "zarn/dvcprx/epc_tavik/testing/FakeConnector.h"

#include <mutex>

#include "connectorinternal.h"
#include "zarn/platform/Trail.h"

namespace zarn::dvcprx::epc_tavik::testing {

namespace {

// A call the connector received: to its journal and to the trail.
void trailed(std::vector<std::string>& journal, std::string line) {
    // The trail takes the line first, because the next statement moves the string away. Callers
    // hold mMutex, which guards the journal passed in.
    zarn::platform::trail::add("connector", line);
    journal.push_back(std::move(line));
}

}  // namespace

class FakeConnector::Connector : public IConnector,
                                 public IErrorReporter,
                                 public std::enable_shared_from_this<FakeConnector::Connector> {
  public:
    // IConnector
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> getTimeService() override {
        // Goes to the trail only, so journal() shows no line for this call.
        zarn::platform::trail::add("connector", "getTimeService");
        std::lock_guard lock(mMutex);
        return mTimeService;
    }
    std::shared_ptr<IErrorReporter> getErrorReporter() override {
        zarn::platform::trail::add("connector", "getErrorReporter");
        // The connector is its own reporter. The returned pointer shares ownership, so a module
        // that keeps it also keeps the connector alive after the FakeConnector is gone. This needs
        // an object held by a shared_ptr, as make_shared in the FakeConnector constructor
        // provides.
        return shared_from_this();
    }
    bool isEngineLocal() override {
        std::lock_guard lock(mMutex);
        trailed(mJournal, std::string("isEngineLocal -> ") + (mEngineLocal ? "true" : "false"));
        return mEngineLocal;
    }
    void setControllerStateProtocols(std::shared_ptr<IControllerStateProtocols> protocols) override {
        std::lock_guard lock(mMutex);
        trailed(mJournal, std::string("setControllerStateProtocols ") + (protocols ? "set" : "empty"));
        mControllerStateProtocols = std::move(protocols);
    }
    void setPrinterStateProtocols(std::shared_ptr<IPrinterStateProtocols> protocols) override {
        std::lock_guard lock(mMutex);
        trailed(mJournal, std::string("setPrinterStateProtocols ") + (protocols ? "set" : "empty"));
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

    // IErrorReporter
    void report(int32_t code) override {
        std::function<void(int32_t)> listener;
        {
            std::lock_guard lock(mMutex);
            trailed(mJournal, "report " + std::to_string(code));
            mErrorReports.push_back(code);
            // Copied under the lock, so a listener that is replaced meanwhile stays valid for the
            // call below.
            listener = mReportListener;
        }
        // Called without the lock, so that the listener may read the journal.
        if (listener) {
            listener(code);
        }
    }

    // Guards the fields below. It is not recursive, so code that holds it must not call a method
    // that locks it.
    mutable std::mutex mMutex;
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> mTimeService;
    bool mEngineLocal = true;
    std::shared_ptr<IControllerStateProtocols> mControllerStateProtocols;
    std::shared_ptr<IPrinterStateProtocols> mPrinterStateProtocols;
    std::vector<int32_t> mErrorReports;
    std::function<void(int32_t)> mReportListener;
    std::vector<std::string> mJournal;
};

FakeConnector::FakeConnector() : mConnector(std::make_shared<Connector>()) {
    detail::install(mConnector);
}

FakeConnector::~FakeConnector() {
    // Uninstalled before the interfaces are dropped. The object itself may live on where a module
    // still holds a shared_ptr to it.
    detail::install(nullptr);
    // The interfaces a module left here refer back to it; let them go now.
    std::lock_guard lock(mConnector->mMutex);
    mConnector->mControllerStateProtocols.reset();
    mConnector->mPrinterStateProtocols.reset();
}

void FakeConnector::setTimeService(std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService) {
    std::lock_guard lock(mConnector->mMutex);
    mConnector->mTimeService = std::move(timeService);
}

void FakeConnector::setEngineLocal(bool local) {
    std::lock_guard lock(mConnector->mMutex);
    mConnector->mEngineLocal = local;
}

std::shared_ptr<IConnector> FakeConnector::connector() const {
    return mConnector;
}

void FakeConnector::setReportListener(std::function<void(int32_t code)> listener) {
    std::lock_guard lock(mConnector->mMutex);
    mConnector->mReportListener = std::move(listener);
}

std::vector<int32_t> FakeConnector::errorReports() const {
    std::lock_guard lock(mConnector->mMutex);
    return mConnector->mErrorReports;
}

std::shared_ptr<IControllerStateProtocols> FakeConnector::controllerStateProtocols() const {
    // The getter takes the lock itself; taking it here as well would deadlock.
    return mConnector->getControllerStateProtocols();
}

std::shared_ptr<IPrinterStateProtocols> FakeConnector::printerStateProtocols() const {
    return mConnector->getPrinterStateProtocols();
}

std::vector<std::string> FakeConnector::journal() const {
    std::lock_guard lock(mConnector->mMutex);
    return mConnector->mJournal;
}

void FakeConnector::clearJournal() {
    std::lock_guard lock(mConnector->mMutex);
    // Only the journal is emptied; errorReports() still gives the earlier codes.
    mConnector->mJournal.clear();
}

}  // namespace zarn::dvcprx::epc_tavik::testing
