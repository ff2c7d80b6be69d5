#include "zarn/iface/ssm2i/ISsmManager.h"

#include "SsmHooks.h"
#include "zarn/platform/Trail.h"

namespace zarn::iface::ssm2i {

namespace detail {

SsmHooks& SsmHooks::instance() {
    // Never destroyed: clients may still be called while statics go away.
    static SsmHooks* hooks = new SsmHooks;
    return *hooks;
}

void SsmHooks::record(const std::string& line) {
    zarn::platform::trail::add("ssm", line);
    Observer observer;
    {
        std::lock_guard lock(mMutex);
        observer = mObserver;
    }
    if (observer) {
        observer(line);
    }
}

void SsmHooks::setFailures(bool connect, bool getClient) {
    std::lock_guard lock(mMutex);
    mFailConnect = connect;
    mFailGetClient = getClient;
}

bool SsmHooks::failConnect() {
    std::lock_guard lock(mMutex);
    return mFailConnect;
}

bool SsmHooks::failGetClient() {
    std::lock_guard lock(mMutex);
    return mFailGetClient;
}

void SsmHooks::rebootRequested(const std::string& moduleName) {
    // record locks mMutex itself, so it runs before the block below takes it; the observer hears
    // of the request before the listener does.
    record("requestReboot " + moduleName);
    RebootListener listener;
    {
        std::lock_guard lock(mMutex);
        listener = mRebootListener;
    }
    // Called without the lock, so that the listener may read the journal.
    if (listener) {
        listener(moduleName);
    }
}

void SsmHooks::setObserver(Observer observer) {
    std::lock_guard lock(mMutex);
    mObserver = std::move(observer);
}

void SsmHooks::setRebootListener(RebootListener listener) {
    std::lock_guard lock(mMutex);
    mRebootListener = std::move(listener);
}

}  // namespace detail

namespace {

class SsmClient : public ISsmClient {
  public:
    explicit SsmClient(std::string moduleName) : mModuleName(std::move(moduleName)) {}

    void requestReboot() override { detail::SsmHooks::instance().rebootRequested(mModuleName); }

  private:
    std::string mModuleName;
};

class SsmManager : public ISsmManager {
  public:
    std::shared_ptr<ISsmClient> getClient(const std::string& moduleName) override {
        detail::SsmHooks::instance().record("getClient " + moduleName);
        if (detail::SsmHooks::instance().failGetClient()) {
            zarn::platform::trail::add("ssm", "getClient -> fails");
            return nullptr;
        }
        return std::make_shared<SsmClient>(moduleName);
    }
};

}  // namespace

std::shared_ptr<ISsmManager> ISsmManager::Connect() {
    detail::SsmHooks::instance().record("Connect");
    if (detail::SsmHooks::instance().failConnect()) {
        zarn::platform::trail::add("ssm", "Connect -> fails");
        return nullptr;
    }
    static const std::shared_ptr<ISsmManager> manager = std::make_shared<SsmManager>();
    return manager;
}

}  // namespace zarn::iface::ssm2i
