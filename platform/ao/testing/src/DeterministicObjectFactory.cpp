#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"

#include <vector>

#include "aointernal.h"

namespace zarn::iface::ao::testing {

namespace {

// What runs on this thread: the object (compared, never dereferenced) and its
// name, which stays readable even if the item releases the object.
thread_local const void* tRunningObject = nullptr;
thread_local std::string tRunningName;
thread_local bool tDraining = false;

// A queue that never empties is a fault of the test; stop instead of hanging.
constexpr std::size_t kMaxItemsPerDrain = 1'000'000;

class RunningScope {
  public:
    RunningScope(const void* object, const std::string& name)
        : mPreviousObject(tRunningObject), mPreviousName(std::move(tRunningName)) {
        tRunningObject = object;
        tRunningName = name;
    }
    ~RunningScope() {
        tRunningObject = mPreviousObject;
        tRunningName = std::move(mPreviousName);
    }

  private:
    const void* mPreviousObject;
    std::string mPreviousName;
};

class DrainingScope {
  public:
    DrainingScope() { tDraining = true; }
    ~DrainingScope() { tDraining = false; }
};

}  // namespace

class DeterministicObjectFactory::Object : public IActiveObject {
  public:
    Object(std::shared_ptr<DeterministicObjectFactory> factory, const std::string& name)
        : mFactory(std::move(factory)), mName(name) {}
    ~Object() override { mFactory->dropItemsOf(this); }

    // IActiveObject
    bool post(WorkItem item) override {
        if (!item) return false;
        mFactory->enqueue(this, mName, std::move(item));
        return true;
    }
    bool isOwnThread() const override { return tRunningObject == this; }
    const std::string& getName() const override { return mName; }

  private:
    std::shared_ptr<DeterministicObjectFactory> mFactory;
    const std::string mName;
};

std::shared_ptr<DeterministicObjectFactory> DeterministicObjectFactory::install() {
    auto factory = std::make_shared<DeterministicObjectFactory>();
    detail::setProcessFactory(factory);
    return factory;
}

void DeterministicObjectFactory::uninstall() {
    detail::setProcessFactory(nullptr);
}

std::shared_ptr<IActiveObject> DeterministicObjectFactory::createObject(const std::string& name) {
    return std::make_shared<Object>(shared_from_this(), name);
}

void DeterministicObjectFactory::enqueue(const Object* owner, const std::string& ownerName, WorkItem item) {
    std::lock_guard lock(mMutex);
    mQueue.push_back(Entry{owner, ownerName, std::move(item)});
}

void DeterministicObjectFactory::postServiceItem(WorkItem item) {
    if (!item) return;
    enqueue(nullptr, std::string(), std::move(item));
}

void DeterministicObjectFactory::dropItemsOf(const Object* owner) {
    std::vector<WorkItem> dropped;
    {
        std::lock_guard lock(mMutex);
        for (auto it = mQueue.begin(); it != mQueue.end();) {
            if (it->owner == owner) {
                dropped.push_back(std::move(it->item));
                it = mQueue.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Destroyed outside the lock: the captures may release other objects.
    dropped.clear();
}

std::size_t DeterministicObjectFactory::runUntilIdle() {
    if (tDraining) return 0;
    DrainingScope draining;
    std::size_t ran = 0;
    while (ran < kMaxItemsPerDrain) {
        Entry entry;
        {
            std::lock_guard lock(mMutex);
            if (mQueue.empty()) break;
            entry = std::move(mQueue.front());
            mQueue.pop_front();
        }
        {
            RunningScope running(entry.owner, entry.ownerName);
            entry.item();
            // The item's captures go while it still counts as running on its
            // object, as they would on the object's own thread.
            entry.item = nullptr;
        }
        ++ran;
    }
    return ran;
}

std::size_t DeterministicObjectFactory::pendingCount() const {
    std::lock_guard lock(mMutex);
    return mQueue.size();
}

DeterministicObjectFactory::Duration DeterministicObjectFactory::now() const {
    std::lock_guard lock(mMutex);
    return mNow;
}

void DeterministicObjectFactory::advance(Duration d) {
    if (tDraining) return;
    Duration end;
    {
        std::lock_guard lock(mMutex);
        end = mNow + d;
    }
    for (;;) {
        runUntilIdle();
        WorkItem callback;
        {
            std::lock_guard lock(mMutex);
            auto first = mScheduled.begin();
            if (first == mScheduled.end() || first->first.first > end) break;
            if (first->first.first > mNow) mNow = first->first.first;
            callback = std::move(first->second);
            mScheduled.erase(first);
        }
        DrainingScope draining;
        RunningScope running(nullptr, std::string());
        callback();
    }
    std::lock_guard lock(mMutex);
    if (end > mNow) mNow = end;
}

DeterministicObjectFactory::CallbackId DeterministicObjectFactory::scheduleAt(Duration due, WorkItem cb) {
    std::lock_guard lock(mMutex);
    CallbackId id = mNextCallbackId++;
    mScheduled.emplace(std::make_pair(due, id), std::move(cb));
    return id;
}

bool DeterministicObjectFactory::cancelScheduled(CallbackId id) {
    WorkItem dropped;
    {
        std::lock_guard lock(mMutex);
        for (auto it = mScheduled.begin(); it != mScheduled.end(); ++it) {
            if (it->first.second == id) {
                dropped = std::move(it->second);
                mScheduled.erase(it);
                break;
            }
        }
    }
    return static_cast<bool>(dropped);
}

std::size_t DeterministicObjectFactory::scheduledCount() const {
    std::lock_guard lock(mMutex);
    return mScheduled.size();
}

std::string DeterministicObjectFactory::runningObjectName() {
    return tRunningName;
}

void DeterministicObjectFactory::reset() {
    std::deque<Entry> queue;
    std::map<std::pair<Duration, CallbackId>, WorkItem> scheduled;
    {
        std::lock_guard lock(mMutex);
        queue.swap(mQueue);
        scheduled.swap(mScheduled);
        mNow = Duration{0};
    }
}

void installObjectFactory(std::shared_ptr<IObjectFactory> factory) {
    detail::setProcessFactory(std::move(factory));
}

}  // namespace zarn::iface::ao::testing
