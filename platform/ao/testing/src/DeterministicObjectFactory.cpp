#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"

#include <algorithm>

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

// splitmix64: small, fast and the same on every platform and standard library.
std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace

class DeterministicObjectFactory::Object : public IActiveObject {
  public:
    Object(std::shared_ptr<DeterministicObjectFactory> factory, const std::string& name)
        : mFactory(std::move(factory)), mName(name) {}
    ~Object() override { mFactory->removeObjectQueue(this); }

    void attach(Queue* queue) { mQueue = queue; }

    // IActiveObject
    bool post(WorkItem item) override {
        if (!item) return false;
        mFactory->enqueue(*mQueue, std::move(item));
        return true;
    }
    bool isOwnThread() const override { return tRunningObject == this; }
    const std::string& getName() const override { return mName; }

  private:
    std::shared_ptr<DeterministicObjectFactory> mFactory;
    const std::string mName;
    Queue* mQueue = nullptr;
};

std::shared_ptr<DeterministicObjectFactory> DeterministicObjectFactory::install() {
    auto factory = std::make_shared<DeterministicObjectFactory>();
    detail::setProcessFactory(factory);
    return factory;
}

void DeterministicObjectFactory::uninstall() {
    detail::setProcessFactory(nullptr);
}

void DeterministicObjectFactory::setSeed(std::optional<std::uint64_t> seed) {
    std::lock_guard lock(mMutex);
    mSeed = seed;
    mRandom = seed.value_or(0);
}

std::optional<std::uint64_t> DeterministicObjectFactory::seed() const {
    std::lock_guard lock(mMutex);
    return mSeed;
}

std::uint64_t DeterministicObjectFactory::nextRandom() {
    return splitmix(mRandom);
}

std::shared_ptr<IActiveObject> DeterministicObjectFactory::createObject(const std::string& name) {
    auto object = std::make_shared<Object>(shared_from_this(), name);
    object->attach(addObjectQueue(object.get(), name));
    return object;
}

DeterministicObjectFactory::Queue* DeterministicObjectFactory::addObjectQueue(const Object* owner,
                                                                              const std::string& name) {
    auto queue = std::make_unique<Queue>();
    queue->name = name;
    queue->owner = owner;
    std::lock_guard lock(mMutex);
    mQueues.push_back(std::move(queue));
    return mQueues.back().get();
}

void DeterministicObjectFactory::removeObjectQueue(const Object* owner) {
    std::unique_ptr<Queue> removed;
    {
        std::lock_guard lock(mMutex);
        auto it =
            std::find_if(mQueues.begin(), mQueues.end(), [owner](auto& q) { return q->owner == owner; });
        if (it == mQueues.end()) return;
        removed = std::move(*it);
        mQueues.erase(it);
    }
    // Destroyed outside the lock: the captures may release other objects.
    removed.reset();
}

DeterministicObjectFactory::Queue& DeterministicObjectFactory::serviceQueue(const std::string& name) {
    for (auto& queue : mQueues) {
        if (!queue->owner && queue->name == name) return *queue;
    }
    auto queue = std::make_unique<Queue>();
    queue->name = name;
    mQueues.push_back(std::move(queue));
    return *mQueues.back();
}

void DeterministicObjectFactory::enqueue(Queue& queue, WorkItem item) {
    std::lock_guard lock(mMutex);
    queue.items.push_back(Entry{mNextSeq++, std::move(item)});
}

void DeterministicObjectFactory::postServiceItem(WorkItem item) {
    postServiceItem(kServiceQueue, std::move(item));
}

void DeterministicObjectFactory::postServiceItem(const std::string& name, WorkItem item) {
    if (!item) return;
    std::lock_guard lock(mMutex);
    serviceQueue(name).items.push_back(Entry{mNextSeq++, std::move(item)});
}

DeterministicObjectFactory::Duration DeterministicObjectFactory::drawLag(Duration max) {
    std::lock_guard lock(mMutex);
    if (!mSeed || max.count() <= 0) return Duration{0};
    return Duration(static_cast<Duration::rep>(nextRandom() % static_cast<std::uint64_t>(max.count() + 1)));
}

void DeterministicObjectFactory::setRunObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(mMutex);
    mObserver = std::move(observer);
}

DeterministicObjectFactory::Queue* DeterministicObjectFactory::pickQueue() {
    if (!mSeed) {
        // Posting order: the queue whose front was posted first.
        Queue* first = nullptr;
        for (auto& queue : mQueues) {
            if (!queue->items.empty() && (!first || queue->items.front().seq < first->items.front().seq)) {
                first = queue.get();
            }
        }
        return first;
    }
    std::size_t nonEmpty = 0;
    for (auto& queue : mQueues) nonEmpty += queue->items.empty() ? 0 : 1;
    if (nonEmpty == 0) return nullptr;
    std::size_t pick = static_cast<std::size_t>(nextRandom() % nonEmpty);
    for (auto& queue : mQueues) {
        if (queue->items.empty()) continue;
        if (pick-- == 0) return queue.get();
    }
    return nullptr;
}

bool DeterministicObjectFactory::runOne() {
    Entry entry;
    const Object* owner = nullptr;
    std::string name;
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard lock(mMutex);
        Queue* queue = pickQueue();
        if (!queue) return false;
        entry = std::move(queue->items.front());
        queue->items.pop_front();
        owner = queue->owner;
        name = queue->name;
        observer = mObserver;
        ++mItemsRun;
    }
    if (observer) observer(name);
    RunningScope running(owner, name);
    entry.item();
    // The item's captures go while it still counts as running on its
    // object, as they would on the object's own thread.
    entry.item = nullptr;
    return true;
}

std::size_t DeterministicObjectFactory::runUntilIdle() {
    if (tDraining) return 0;
    DrainingScope draining;
    std::size_t ran = 0;
    while (ran < kMaxItemsPerDrain && runOne()) ++ran;
    return ran;
}

std::size_t DeterministicObjectFactory::pendingCount() const {
    std::lock_guard lock(mMutex);
    std::size_t count = 0;
    for (auto& queue : mQueues) count += queue->items.size();
    return count;
}

std::uint64_t DeterministicObjectFactory::itemsRun() const {
    std::lock_guard lock(mMutex);
    return mItemsRun;
}

DeterministicObjectFactory::Duration DeterministicObjectFactory::now() const {
    std::lock_guard lock(mMutex);
    return mNow;
}

std::optional<DeterministicObjectFactory::Duration> DeterministicObjectFactory::nextDue() const {
    std::lock_guard lock(mMutex);
    if (mScheduled.empty()) return std::nullopt;
    return mScheduled.begin()->first.first;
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
        std::lock_guard lock(mMutex);
        auto first = mScheduled.begin();
        if (first == mScheduled.end() || first->first.first > end) break;
        if (first->first.first > mNow) mNow = first->first.first;
        serviceQueue(kTimerQueue).items.push_back(Entry{mNextSeq++, std::move(first->second)});
        mScheduled.erase(first);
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

void DeterministicObjectFactory::dropPending() {
    // Dropped outside the lock: the captures may release objects, whose
    // queues then go.
    std::vector<std::deque<Entry>> queued;
    std::map<std::pair<Duration, CallbackId>, WorkItem> scheduled;
    {
        std::lock_guard lock(mMutex);
        for (auto& queue : mQueues) queued.push_back(std::move(queue->items));
        for (auto& queue : mQueues) queue->items.clear();
        scheduled.swap(mScheduled);
    }
}

void DeterministicObjectFactory::reset() {
    dropPending();
    std::lock_guard lock(mMutex);
    mNow = Duration{0};
}

void installObjectFactory(std::shared_ptr<IObjectFactory> factory) {
    detail::setProcessFactory(std::move(factory));
}

}  // namespace zarn::iface::ao::testing
