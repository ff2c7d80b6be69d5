#include "zarn/iface/ssm2i/ISsmManager.h"

#include "SsmJournal.h"

namespace zarn::iface::ssm2i {

namespace detail {

SsmJournal& SsmJournal::instance() {
    // Never destroyed: clients may still be called while statics go away.
    static SsmJournal* journal = new SsmJournal;
    return *journal;
}

void SsmJournal::add(const std::string& line) {
    std::lock_guard lock(mMutex);
    mLines.push_back(line);
}

void SsmJournal::rebootRequested(const std::string& moduleName) {
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(mMutex);
        mLines.push_back("requestReboot " + moduleName);
        listener = mRebootListener;
    }
    // Called without the lock, so that the listener may read the journal.
    if (listener) {
        listener(moduleName);
    }
}

std::vector<std::string> SsmJournal::lines() const {
    std::lock_guard lock(mMutex);
    return mLines;
}

void SsmJournal::clear() {
    std::lock_guard lock(mMutex);
    mLines.clear();
}

void SsmJournal::setRebootListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(mMutex);
    mRebootListener = std::move(listener);
}

}  // namespace detail

namespace {

class SsmClient : public ISsmClient {
  public:
    explicit SsmClient(std::string moduleName) : mModuleName(std::move(moduleName)) {}

    void requestReboot() override { detail::SsmJournal::instance().rebootRequested(mModuleName); }

  private:
    std::string mModuleName;
};

class SsmManager : public ISsmManager {
  public:
    std::shared_ptr<ISsmClient> getClient(const std::string& moduleName) override {
        detail::SsmJournal::instance().add("getClient " + moduleName);
        return std::make_shared<SsmClient>(moduleName);
    }
};

}  // namespace

std::shared_ptr<ISsmManager> ISsmManager::Connect() {
    detail::SsmJournal::instance().add("Connect");
    static const std::shared_ptr<ISsmManager> manager = std::make_shared<SsmManager>();
    return manager;
}

}  // namespace zarn::iface::ssm2i
