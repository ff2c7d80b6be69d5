#include "zarn/iface/ssm2i/ssm2i_testing.h"

#include <mutex>

#include "SsmHooks.h"

namespace zarn::iface::ssm2i::testing {

namespace {

class Journal {
  public:
    // Installed on first use, so that a process that only listens for reboot
    // requests (the host) keeps nothing.
    static Journal& instance() {
        // Never destroyed: clients may still be called while statics go away.
        static Journal* journal = [] {
            auto* created = new Journal;
            detail::SsmHooks::instance().setObserver(
                [created](const std::string& line) { created->add(line); });
            return created;
        }();
        return *journal;
    }

    void add(const std::string& line) {
        std::lock_guard lock(mMutex);
        mLines.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mMutex);
        return mLines;
    }
    void clear() {
        std::lock_guard lock(mMutex);
        mLines.clear();
    }

  private:
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
};

}  // namespace

std::vector<std::string> journal() {
    return Journal::instance().lines();
}

void clearJournal() {
    Journal::instance().clear();
}

void setFailures(bool connect, bool getClient) {
    detail::SsmHooks::instance().setFailures(connect, getClient);
}

void setRebootListener(std::function<void(const std::string& moduleName)> listener) {
    detail::SsmHooks::instance().setRebootListener(std::move(listener));
}

}  // namespace zarn::iface::ssm2i::testing
