#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"

#include "zarn/platform/Trail.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/context/detail/fcontext.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <cstdlib>

#include "aointernal.h"

// The sanitizers follow the stacks of the fibers only when told of each switch.
#if defined(__SANITIZE_ADDRESS__)
#define ZARN_AO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_AO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZARN_AO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZARN_AO_TSAN 1
#endif
#endif
#ifdef ZARN_AO_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef ZARN_AO_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace zarn::iface::ao::testing {

namespace {

// What runs on this thread: the object (compared, never dereferenced) and its
// name, which stays readable even if the item releases the object.
thread_local const void* tRunningObject = nullptr;
thread_local std::string tRunningName;
// Set on a worker for its whole life, elsewhere only while a DrainingScope lives. The drain calls
// refuse nested use by it, and Blocker::wake tells by it whether it was called from inside a
// drain.
thread_local bool tDraining = false;

// A queue that never empties is a fault of the test; stop instead of hanging.
constexpr std::size_t kMaxItemsPerDrain = 1'000'000;

class RunningScope {
  public:
    // Puts the outer values back at the end, so a nested run leaves the outer item's identity
    // intact. The name must not refer to tRunningName itself, which has been moved from by the
    // time the body copies it.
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
    // Both users return early when the flag is already set, so scopes do not nest and the
    // destructor can clear the flag instead of restoring it.
    DrainingScope() { tDraining = true; }
    ~DrainingScope() { tDraining = false; }
};

std::atomic<DeterministicObjectFactory::Blocking> gDefaultBlocking{
    DeterministicObjectFactory::Blocking::Fibers};

// A fiber's stack: the probe's echo and the traces it writes, with room for a
// sanitizer's larger frames.
#if defined(ZARN_AO_ASAN) || defined(ZARN_AO_TSAN)
constexpr std::size_t kFiberStack = 1024 * 1024;
#else
constexpr std::size_t kFiberStack = 256 * 1024;
#endif

}  // namespace

// Set once at the start of workerMain and null on every other thread, which is how runOne, handTo
// and blockFor know where they were called.
thread_local DeterministicObjectFactory::Worker* DeterministicObjectFactory::tWorker = nullptr;

namespace fcontext = boost::context::detail;

// The fiber of a worker: its stack, made once, on which each item gets a
// fresh context; the item's context while it is suspended in a wait, and the
// context that switched into it, with what the sanitizers need to follow
// both stacks. The switches are Boost.Context's own, with nothing between
// the sanitizers' notes and the jump.
struct DeterministicObjectFactory::FiberContext {
    FiberContext() : stack(takeStack()) {}
    ~FiberContext() {
        endTsanFiber();
        giveStack(stack);
    }
    FiberContext(const FiberContext&) = delete;
    FiberContext& operator=(const FiberContext&) = delete;

    // Runs the worker's item and leaves for good; never returns.
    [[noreturn]] static void entry(fcontext::transfer_t from);

    void startTsanFiber() {
#ifdef ZARN_AO_TSAN
        tsanFiber = __tsan_create_fiber(0);
#endif
    }
    void endTsanFiber() {
#ifdef ZARN_AO_TSAN
        if (tsanFiber) __tsan_destroy_fiber(tsanFiber);
#endif
        tsanFiber = nullptr;
    }

    // Stacks come from a few kept by this thread: a run makes its blocking
    // objects anew, and a stack whose pages are mapped already costs nothing.
    static boost::context::stack_context takeStack();
    static void giveStack(boost::context::stack_context stack);

    boost::context::stack_context stack;
    fcontext::fcontext_t self = nullptr;    // the item, suspended in a wait; null: none under way
    fcontext::fcontext_t caller = nullptr;  // the context to switch back to
    bool ended = false;                     // the item left its context for good
    void* asanFakeStack = nullptr;
    const void* callerBottom = nullptr;
    std::size_t callerSize = 0;
    // ThreadSanitizer's fiber of the item under way: one per item, since the
    // last frames of an item are never left the ordinary way.
    void* tsanFiber = nullptr;
    void* tsanCaller = nullptr;
};

DeterministicObjectFactory::Worker::~Worker() = default;

namespace {

// What the running context keeps in thread-local state; a fiber switch saves
// the leaving context's and gives it back when it runs again.
struct SavedRunning {
    const void* object;
    std::string name;
    bool draining;
};

SavedRunning saveRunning() {
    return SavedRunning{tRunningObject, tRunningName, tDraining};
}

void restoreRunning(SavedRunning& saved) {
    tRunningObject = saved.object;
    tRunningName.swap(saved.name);
    tDraining = saved.draining;
}

[[maybe_unused]] const void* stackBottom(const boost::context::stack_context& stack) {
    return static_cast<const char*>(stack.sp) - stack.size;
}

// Before a switch to the stack from `bottom` of `size` (the fiber `tsanTo`):
// fakeStack keeps the leaving context's fake frames (null: it ends).
void switchingOutTsan([[maybe_unused]] void* tsanTo) {
#ifdef ZARN_AO_TSAN
    __tsan_switch_to_fiber(tsanTo, 0);
#endif
}

void switchingOut([[maybe_unused]] void** fakeStack, [[maybe_unused]] const void* bottom,
                  [[maybe_unused]] std::size_t size, void* tsanTo) {
#ifdef ZARN_AO_ASAN
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#endif
    switchingOutTsan(tsanTo);
}

// Once a context runs again: its fake frames back, and where the one that
// switched to it has its stack.
void switchedIn([[maybe_unused]] void* fakeStack, [[maybe_unused]] const void** fromBottom,
                [[maybe_unused]] std::size_t* fromSize) {
#ifdef ZARN_AO_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, fromBottom, fromSize);
#endif
}

void* currentTsanFiber() {
#ifdef ZARN_AO_TSAN
    return __tsan_get_current_fiber();
#else
    return nullptr;
#endif
}

}  // namespace

void DeterministicObjectFactory::setDefaultBlocking(Blocking blocking) {
    gDefaultBlocking.store(blocking);
}

DeterministicObjectFactory::Blocking DeterministicObjectFactory::defaultBlocking() {
    return gDefaultBlocking.load();
}

DeterministicObjectFactory::DeterministicObjectFactory() : mBlocking(defaultBlocking()) {}

// Ties a caller's handle to its queue. It holds the factory strongly, so the factory cannot end
// while an object lives, whereas the factory keeps only a plain pointer to the object as the key
// of its queue.
class DeterministicObjectFactory::Object : public IActiveObject {
  public:
    Object(std::shared_ptr<DeterministicObjectFactory> factory, const std::string& name)
        : mFactory(std::move(factory)), mName(name) {}
    ~Object() override { mFactory->removeObjectQueue(this); }

    // A separate step after construction, because the queue is keyed by the object's address. It
    // must come before the first post, which dereferences mQueue unchecked.
    void attach(Queue* queue) { mQueue = queue; }

    // IActiveObject
    bool post(WorkItem item) override {
        if (!item) return false;
        mFactory->enqueue(*mQueue, std::move(item));
        return true;
    }
    // Compares with what this thread runs, so it holds on the draining thread and on a worker
    // alike. Service items run with a null owner and match no object.
    bool isOwnThread() const override { return tRunningObject == this; }
    const std::string& getName() const override { return mName; }

  private:
    std::shared_ptr<DeterministicObjectFactory> mFactory;
    const std::string mName;
    // Owned by the factory's mQueues. The address stays valid while that vector grows, because the
    // vector holds pointers to the queues, not the queues themselves.
    Queue* mQueue = nullptr;
};

DeterministicObjectFactory::~DeterministicObjectFactory() {
    // Every object holds the factory, so none is left and no worker is in an
    // item: the idle ones only wait to be told to end.
    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard lock(mMutex);
        for (auto& worker : mWorkers) {
            worker->quit = true;
            worker->baton.notify_one();
        }
        workers.swap(mWorkers);
    }
    // Joined without the lock: a waiting worker has to take mMutex again before it can see quit
    // and leave its loop.
    for (auto& worker : workers) {
        if (worker->thread.joinable()) worker->thread.join();
    }
}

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
    mChooser = seed ? std::make_shared<SeededChooser>(*seed) : nullptr;
}

void DeterministicObjectFactory::setChooser(std::shared_ptr<IScheduleChooser> chooser) {
    std::lock_guard lock(mMutex);
    mSeed.reset();
    mChooser = std::move(chooser);
}

bool DeterministicObjectFactory::chooses() const {
    std::lock_guard lock(mMutex);
    return mChooser != nullptr;
}

void DeterministicObjectFactory::outsideStep() {
    std::lock_guard lock(mMutex);
    if (mChooser) mChooser->clockMoved();
}

std::optional<std::uint64_t> DeterministicObjectFactory::seed() const {
    std::lock_guard lock(mMutex);
    return mSeed;
}

std::shared_ptr<IActiveObject> DeterministicObjectFactory::createObject(const std::string& name) {
    zarn::platform::trail::add("ao", "createObject " + name);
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
    if (mTracking) mFootprint.global = true;
    queue->ownThread = mOwnThreadNames.count(name) > 0;
    mQueues.push_back(std::move(queue));
    return mQueues.back().get();
}

void DeterministicObjectFactory::removeObjectQueue(const Object* owner) {
    std::unique_ptr<Queue> removed;
    std::unique_ptr<Worker> ended;
    {
        std::unique_lock lock(mMutex);
        auto find = [this, owner] {
            return std::find_if(mQueues.begin(), mQueues.end(),
                                [owner](auto& q) { return q->owner == owner; });
        };
        auto it = find();
        if (it == mQueues.end()) return;
        if (mTracking) mFootprint.global = true;
        if (Worker* worker = (*it)->worker) {
            // A blocked item is let finish first: its code still runs on the
            // object, as it would before a real thread ends.
            if (worker->state == Worker::State::Blocked) finishLocked(lock, *worker);
            if (worker->state == Worker::State::Idle) {
                worker->quit = true;
                worker->baton.notify_one();
                auto w = std::find_if(mWorkers.begin(), mWorkers.end(),
                                      [worker](auto& candidate) { return candidate.get() == worker; });
                ended = std::move(*w);
                mWorkers.erase(w);
            } else {
                // Released from inside its own item (or while that item waits
                // for a hand-over): the worker ends after the item and whoever
                // gets the baton back joins it. Its queue is gone, so it must
                // not block any more.
                worker->retired = true;
                worker->abandoned = true;
            }
            it = find();  // finishing the item may have changed the queues
        }
        removed = std::move(*it);
        mQueues.erase(it);
    }
    if (ended && ended->thread.joinable()) ended->thread.join();
    // Destroyed outside the lock: the captures may release other objects.
    removed.reset();
}

// Call under mMutex. Only queues without an owner match, so an object of the same name keeps a
// queue apart from this one. A service queue is made on first use and then stays, since
// removeObjectQueue looks for owners only.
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
    if (mTracking) mFootprint.posted.insert(queue.name);
    queue.items.push_back(Entry{mNextSeq++, mNow, std::move(item)});
}

void DeterministicObjectFactory::postServiceItem(WorkItem item) {
    postServiceItem(kServiceQueue, std::move(item));
}

void DeterministicObjectFactory::postServiceItem(const std::string& name, WorkItem item) {
    if (!item) return;
    std::lock_guard lock(mMutex);
    if (mTracking) mFootprint.posted.insert(name);
    serviceQueue(name).items.push_back(Entry{mNextSeq++, mNow, std::move(item)});
}

DeterministicObjectFactory::Duration DeterministicObjectFactory::drawLag(Duration max) {
    std::lock_guard lock(mMutex);
    if (!mChooser || max.count() <= 0) return Duration{0};
    return mChooser->lag(max);
}

void DeterministicObjectFactory::setRunObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(mMutex);
    mObserver = std::move(observer);
}

bool DeterministicObjectFactory::runnable(const Queue& queue) {
    // A queue whose worker is in an item runs nothing else: only the rest of
    // that item, once it is runnable again.
    if (queue.worker && queue.worker->state != Worker::State::Idle) {
        return queue.worker->state == Worker::State::Blocked && queue.worker->runnable;
    }
    return !queue.items.empty();
}

// Only for a queue that runnable accepts: otherwise items may be empty, and resumedAt is not set
// for the current wait until endWait ends it. The same holds for frontSeq.
DeterministicObjectFactory::Duration DeterministicObjectFactory::frontPosted(const Queue& queue) {
    if (queue.worker && queue.worker->state == Worker::State::Blocked) return queue.worker->resumedAt;
    return queue.items.front().posted;
}

std::uint64_t DeterministicObjectFactory::frontSeq(const Queue& queue) {
    if (queue.worker && queue.worker->state == Worker::State::Blocked) return queue.worker->resumeSeq;
    return queue.items.front().seq;
}

DeterministicObjectFactory::Queue* DeterministicObjectFactory::pickQueue() {
    if (!mChooser) {
        // Posting order: the queue whose front was posted (or woken) first.
        Queue* first = nullptr;
        for (auto& queue : mQueues) {
            if (runnable(*queue) && (!first || frontSeq(*queue) < frontSeq(*first))) {
                first = queue.get();
            }
        }
        return first;
    }
    mCandidates.clear();
    std::size_t first = 0;
    std::uint64_t firstSeq = 0;
    for (auto& queue : mQueues) {
        if (!runnable(*queue)) continue;
        if (mCandidates.empty() || frontSeq(*queue) < firstSeq) {
            first = mCandidates.size();
            firstSeq = frontSeq(*queue);
        }
        mCandidates.push_back(queue->name);
    }
    if (mCandidates.empty()) return nullptr;
    std::size_t pick = mChooser->pickQueue(mCandidates, first);
    if (pick >= mCandidates.size()) pick = first;
    for (auto& queue : mQueues) {
        if (!runnable(*queue)) continue;
        if (pick-- == 0) return queue.get();
    }
    return nullptr;
}

bool DeterministicObjectFactory::runOne() {
    // A worker holds the baton only for its own item; the scheduler is the
    // draining thread's.
    if (tWorker) return false;
    Entry entry;
    const Object* owner = nullptr;
    std::string name;
    std::function<void(const std::string&)> observer;
    Worker* worker = nullptr;
    std::shared_ptr<IScheduleChooser> chooser;
    // Tells the chooser what the step touched once it is over.
    auto told = [this, &chooser, &name] {
        if (!chooser) return;
        std::lock_guard lock(mMutex);
        mTracking = false;
        chooser->ran(name, mFootprint);
    };
    {
        std::lock_guard lock(mMutex);
        Queue* queue = pickQueue();
        if (!queue) return false;
        if (mChooser && mChooser->wantsFootprints()) {
            chooser = mChooser;
            mTracking = true;
            mFootprint = Footprint{};
        }
        owner = queue->owner;
        name = queue->name;
        observer = mObserver;
        ++mItemsRun;
        if (queue->worker && queue->worker->state == Worker::State::Blocked) {
            // The rest of a blocked item: no later wake or time-out may count.
            worker = queue->worker;
            worker->runnable = false;
            worker->wait = 0;
        } else {
            entry = std::move(queue->items.front());
            queue->items.pop_front();
            if (queue->ownThread) {
                if (!queue->worker) {
                    auto spare = std::find_if(mWorkers.begin(), mWorkers.end(),
                                              [&name](auto& w) { return w->spare && w->name == name; });
                    queue->worker = spare != mWorkers.end() ? spare->get() : &startWorker(name);
                    queue->worker->spare = false;
                    queue->worker->owner = owner;
                }
                worker = queue->worker;
                worker->task = std::move(entry.item);
                worker->state = Worker::State::Running;
            }
        }
    }
    if (observer) observer(name);
    if (worker) {
        // Kept alive for the hand-over: the item may let go of the last owner
        // outside, and the factory must not end on its own worker.
        auto keep = weak_from_this().lock();
        {
            std::unique_lock lock(mMutex);
            handTo(lock, *worker);
            reapLocked(lock);
        }
        told();
        return true;
    }
    {
        RunningScope running(owner, name);
        entry.item();
        // The item's captures go while it still counts as running on its
        // object, as they would on the object's own thread.
        entry.item = nullptr;
    }
    told();
    return true;
}

void DeterministicObjectFactory::runOnOwnThread(std::set<std::string> objectNames) {
    std::vector<std::unique_ptr<Worker>> unmarked;
    {
        std::lock_guard lock(mMutex);
        mOwnThreadNames = std::move(objectNames);
        for (auto& queue : mQueues) {
            if (queue->owner) queue->ownThread = queue->worker || mOwnThreadNames.count(queue->name) > 0;
        }
        for (auto it = mWorkers.begin(); it != mWorkers.end();) {
            if ((*it)->spare && !mOwnThreadNames.count((*it)->name)) {
                (*it)->quit = true;
                (*it)->baton.notify_one();
                unmarked.push_back(std::move(*it));
                it = mWorkers.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& name : mOwnThreadNames) {
            // A fiber is no thread of the module's: none is made ahead.
            if (mBlocking == Blocking::Fibers) break;
            bool spared = std::any_of(mWorkers.begin(), mWorkers.end(),
                                      [&name](auto& w) { return w->spare && w->name == name; });
            if (!spared) startWorker(name).spare = true;
        }
    }
    for (auto& worker : unmarked) {
        if (worker->thread.joinable()) worker->thread.join();
    }
}

DeterministicObjectFactory::Worker& DeterministicObjectFactory::startWorker(const std::string& name) {
    auto created = std::make_unique<Worker>();
    created->factory = this;
    created->name = name;
    Worker& worker = *created;
    mWorkers.push_back(std::move(created));
    if (mBlocking == Blocking::Fibers) {
        worker.fiber = std::make_unique<FiberContext>();
    } else {
        worker.thread = std::thread([this, &worker] { workerMain(worker); });
    }
    return worker;
}

namespace {

// The stacks this thread keeps for the next fibers (a guard page below each).
struct StackPool;
// Null once the thread's pool is gone (a fiber ended in a destructor at exit).
thread_local StackPool* tStackPool = nullptr;

struct StackPool {
    static constexpr std::size_t kKept = 4;
    boost::context::protected_fixedsize_stack allocator{kFiberStack};
    std::vector<boost::context::stack_context> free;
    StackPool() { tStackPool = this; }
    ~StackPool() {
        tStackPool = nullptr;
        for (auto& stack : free) allocator.deallocate(stack);
    }
};

StackPool* stackPool() {
    thread_local StackPool pool;
    return tStackPool;
}

}  // namespace

boost::context::stack_context DeterministicObjectFactory::FiberContext::takeStack() {
    StackPool* pool = tStackPool ? tStackPool : stackPool();
    if (!pool || pool->free.empty()) return boost::context::protected_fixedsize_stack(kFiberStack).allocate();
    boost::context::stack_context stack = pool->free.back();
    pool->free.pop_back();
    return stack;
}

void DeterministicObjectFactory::FiberContext::giveStack(boost::context::stack_context stack) {
    StackPool* pool = tStackPool;
    if (pool && pool->free.size() < StackPool::kKept) {
        pool->free.push_back(stack);
    } else {
        boost::context::protected_fixedsize_stack(kFiberStack).deallocate(stack);
    }
}

void DeterministicObjectFactory::FiberContext::entry(fcontext::transfer_t from) {
    Worker& worker = *static_cast<Worker*>(from.data);
    FiberContext& f = *worker.fiber;
    f.caller = from.fctx;
    switchedIn(nullptr, &f.callerBottom, &f.callerSize);
    worker.factory->fiberMain(worker);
    // Leaving for good: the item's frames have all returned; its fake frames
    // go with it.
    f.ended = true;
    switchingOut(nullptr, f.callerBottom, f.callerSize, f.tsanCaller);
    fcontext::jump_fcontext(f.caller, nullptr);
    std::abort();  // an ended item's context is never switched to
}

void DeterministicObjectFactory::enterFiber(Worker& worker) {
    FiberContext& f = *worker.fiber;
    SavedRunning saved = saveRunning();
    Worker* const self = tWorker;
    if (!f.self) {
        // A new item: a fresh context on the worker's stack.
        f.self = fcontext::make_fcontext(f.stack.sp, f.stack.size, &FiberContext::entry);
        f.ended = false;
        f.startTsanFiber();
    }
    void* fake = nullptr;
    f.tsanCaller = currentTsanFiber();
    switchingOut(&fake, stackBottom(f.stack), f.stack.size, f.tsanFiber);
    const fcontext::transfer_t back = fcontext::jump_fcontext(f.self, &worker);
    switchedIn(fake, nullptr, nullptr);
    if (f.ended) {
        f.self = nullptr;
        f.endTsanFiber();
    } else {
        f.self = back.fctx;
    }
    tWorker = self;
    restoreRunning(saved);
}

void DeterministicObjectFactory::leaveFiber(Worker& worker) {
    FiberContext& f = *worker.fiber;
    SavedRunning saved = saveRunning();
    Worker* const self = tWorker;
    switchingOut(&f.asanFakeStack, f.callerBottom, f.callerSize, f.tsanCaller);
    const fcontext::transfer_t from = fcontext::jump_fcontext(f.caller, nullptr);
    f.caller = from.fctx;
    switchedIn(f.asanFakeStack, &f.callerBottom, &f.callerSize);
    tWorker = self;
    restoreRunning(saved);
}

void DeterministicObjectFactory::fiberMain(Worker& worker) {
    tWorker = &worker;
    // Draining the queues from inside an item does nothing, as on the
    // draining thread.
    tDraining = true;
    WorkItem task;
    {
        std::lock_guard lock(mMutex);
        task = std::move(worker.task);
        worker.task = nullptr;
    }
    {
        RunningScope running(worker.owner, worker.name);
        task();
        task = nullptr;
    }
    std::lock_guard lock(mMutex);
    worker.state = Worker::State::Idle;
    worker.abandoned = false;
    worker.exited = worker.retired;
    handBack(worker);
}

void DeterministicObjectFactory::handTo(std::unique_lock<std::mutex>& lock, Worker& worker) {
    Worker* self = tWorker;
    worker.returnTo = self;
    mBaton = &worker;
    if (mBlocking == Blocking::Fibers) {
        // The worker's item runs on this thread up to its end or its next
        // wait; the lock is the item's meanwhile.
        lock.unlock();
        enterFiber(worker);
        lock.lock();
        return;
    }
    worker.baton.notify_one();
    auto& back = self ? self->baton : mBatonBack;
    back.wait(lock, [this, self] { return mBaton == self; });
}

// Call under mMutex. The receiver goes on only after the caller lets the lock go, by waiting or by
// unlocking, so the caller can still finish its own state.
void DeterministicObjectFactory::handBack(Worker& worker) {
    mBaton = worker.returnTo;
    (worker.returnTo ? worker.returnTo->baton : mBatonBack).notify_one();
}

void DeterministicObjectFactory::workerMain(Worker& worker) {
    tWorker = &worker;
    // Draining the queues from inside an item does nothing, as on the
    // draining thread.
    tDraining = true;
    // Linux allows 15 characters and a terminator in a thread name and rejects longer ones, so the
    // name is cut.
    pthread_setname_np(pthread_self(), worker.name.substr(0, 15).c_str());
    std::unique_lock lock(mMutex);
    for (;;) {
        worker.baton.wait(lock, [this, &worker] { return mBaton == &worker || worker.quit; });
        // The baton comes before quit: a worker that was given work runs it, and only one woken
        // without the baton ends.
        if (mBaton != &worker) break;
        WorkItem task = std::move(worker.task);
        worker.task = nullptr;
        lock.unlock();
        {
            RunningScope running(worker.owner, worker.name);
            task();
            // The captures go while the item still counts as running on its object. If they
            // release that object, removeObjectQueue finds this worker running and marks it
            // retired, which is read below.
            task = nullptr;
        }
        lock.lock();
        worker.state = Worker::State::Idle;
        // Abandoning lasts for one item only; the next may block again.
        worker.abandoned = false;
        // Set under the lock before the baton goes back, so that whoever receives it finds the
        // worker in reapLocked and joins it.
        worker.exited = worker.retired;
        handBack(worker);
        if (worker.exited) break;
    }
}

bool DeterministicObjectFactory::blockFor(Duration d, Blocker& blocker) {
    Worker* worker = tWorker;
    if (!worker || d.count() <= 0) return true;
    return worker->factory->block(*worker, d, blocker);
}

bool DeterministicObjectFactory::block(Worker& worker, Duration d, Blocker& blocker) {
    // The blocker's lock comes first, as in wake.
    std::unique_lock blockerLock(blocker.mMutex);
    std::unique_lock lock(mMutex);
    if (worker.abandoned) return false;
    const std::uint64_t wait = mNextWait++;
    worker.wait = wait;
    worker.timer = scheduleLocked(mNow + d, [this, wait] { endWait(wait, true); });
    worker.runnable = false;
    worker.timedOut = false;
    worker.state = Worker::State::Blocked;
    blocker.mFactory = this;
    blocker.mWait = wait;
    blockerLock.unlock();

    handBack(worker);
    if (mBlocking == Blocking::Fibers) {
        lock.unlock();
        leaveFiber(worker);
        lock.lock();
    } else {
        worker.baton.wait(lock, [this, &worker] { return mBaton == &worker; });
    }
    worker.state = Worker::State::Running;
    worker.wait = 0;
    if (worker.timer) {
        mScheduled.erase(*worker.timer);
        worker.timer.reset();
    }
    const bool timedOut = worker.timedOut;
    lock.unlock();

    blockerLock.lock();
    if (blocker.mWait == wait) {
        blocker.mFactory = nullptr;
        blocker.mWait = 0;
    }
    return timedOut;
}

void DeterministicObjectFactory::endWait(std::uint64_t wait, bool timedOut) {
    std::lock_guard lock(mMutex);
    for (auto& worker : mWorkers) {
        if (worker->state != Worker::State::Blocked || worker->wait != wait || worker->runnable) continue;
        // A woken wait's wake-up callback never runs.
        if (worker->timer) {
            mScheduled.erase(*worker->timer);
            worker->timer.reset();
        }
        if (mTracking) mFootprint.posted.insert(worker->name);
        worker->runnable = true;
        worker->timedOut = timedOut;
        worker->resumeSeq = mNextSeq++;
        worker->resumedAt = mNow;
        return;
    }
}

void DeterministicObjectFactory::Blocker::wake() {
    DeterministicObjectFactory* factory = nullptr;
    std::uint64_t wait = 0;
    {
        std::lock_guard lock(mMutex);
        if (!mFactory) return;
        factory = mFactory;
        wait = mWait;
        // Runs under the blocker's lock, so the wait cannot be replaced in between. resumeNow must
        // come after that lock is released, because the woken thread takes it again on its way out
        // of block and the waker would wait for it forever.
        factory->endWait(wait, false);
    }
    // Woken from inside an item (a cancel of the echo that the item then
    // waits for), the woken item goes on at once, as its own thread would
    // while the waker waits; woken from outside, the scheduler picks it.
    if (tDraining) factory->resumeNow(wait);
}

void DeterministicObjectFactory::resumeNow(std::uint64_t wait) {
    auto keep = weak_from_this().lock();
    std::unique_lock lock(mMutex);
    for (auto& worker : mWorkers) {
        // A wait that had already timed out but was not yet picked matches too: it goes on now,
        // and its blockFor returns true.
        if (worker->state != Worker::State::Blocked || worker->wait != wait || !worker->runnable) continue;
        worker->runnable = false;
        worker->wait = 0;
        ++mItemsRun;
        handTo(lock, *worker);
        reapLocked(lock);
        return;
    }
}

// The worker must be blocked. Because abandoned makes each further blockFor of the item return at
// once, a single hand-over takes it to its end. This does not count in mItemsRun.
void DeterministicObjectFactory::finishLocked(std::unique_lock<std::mutex>& lock, Worker& worker) {
    worker.abandoned = true;
    worker.wait = 0;
    worker.runnable = false;
    worker.timedOut = false;
    if (worker.timer) {
        mScheduled.erase(*worker.timer);
        worker.timer.reset();
    }
    handTo(lock, worker);
}

std::size_t DeterministicObjectFactory::finishBlocked() {
    auto keep = weak_from_this().lock();
    std::unique_lock lock(mMutex);
    std::size_t finished = 0;
    for (;;) {
        // In order of creation; finishing one may make or end others.
        auto it = std::find_if(mWorkers.begin(), mWorkers.end(),
                               [](auto& worker) { return worker->state == Worker::State::Blocked; });
        if (it == mWorkers.end()) break;
        finishLocked(lock, **it);
        reapLocked(lock);
        ++finished;
    }
    return finished;
}

void DeterministicObjectFactory::reapLocked(std::unique_lock<std::mutex>& lock) {
    std::vector<std::unique_ptr<Worker>> ended;
    for (auto it = mWorkers.begin(); it != mWorkers.end();) {
        if ((*it)->exited) {
            ended.push_back(std::move(*it));
            it = mWorkers.erase(it);
        } else {
            ++it;
        }
    }
    if (ended.empty()) return;
    lock.unlock();
    for (auto& worker : ended) {
        if (worker->thread.joinable()) worker->thread.join();
    }
    ended.clear();
    lock.lock();
}

std::size_t DeterministicObjectFactory::runUntilIdle() {
    if (tDraining) return 0;
    DrainingScope draining;
    std::size_t ran = 0;
    while (ran < kMaxItemsPerDrain && runOne()) ++ran;
    // A result of 1'000'000 means that the limit was reached, and items may be left.
    return ran;
}

std::size_t DeterministicObjectFactory::pendingCount() const {
    std::lock_guard lock(mMutex);
    std::size_t count = 0;
    for (auto& queue : mQueues) {
        // Two items waiting behind a woken, not yet picked one give 3 for that queue; while the
        // first is still blocked they give 2.
        count += queue->items.size();
        if (queue->worker && queue->worker->state == Worker::State::Blocked && queue->worker->runnable)
            ++count;
    }
    return count;
}

std::vector<std::string> DeterministicObjectFactory::busyQueues() const {
    std::lock_guard lock(mMutex);
    std::vector<std::string> names;
    for (auto& queue : mQueues) {
        // Looks at waiting items only: a queue with nothing but the rest of a woken item is not
        // named, though pendingCount counts it.
        if (!queue->items.empty()) names.push_back(queue->name);
    }
    return names;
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
    // The map is sorted by due time and then by id, so its first key is the earliest.
    return mScheduled.begin()->first.first;
}

void DeterministicObjectFactory::advance(Duration d) {
    if (tDraining) return;
    Duration end;
    {
        std::lock_guard lock(mMutex);
        // Fixed before anything runs, so that callbacks scheduled on the way do not stretch the
        // window.
        end = mNow + d;
    }
    for (;;) {
        // Has to come before the lock below, which runOne takes itself.
        runUntilIdle();
        std::lock_guard lock(mMutex);
        auto first = mScheduled.begin();
        // A callback due exactly at the end still fires. From clock 0, advance(100) with a timer
        // at 30 that schedules another 30 later fires at 30 and 60 and ends at 100.
        if (first == mScheduled.end() || first->first.first > end) break;
        // A due time already past fires at the current time, so the clock never runs backwards
        // here.
        if (first->first.first > mNow) mNow = first->first.first;
        serviceQueue(kTimerQueue).items.push_back(Entry{mNextSeq++, mNow, std::move(first->second)});
        mScheduled.erase(first);
    }
    std::lock_guard lock(mMutex);
    if (end > mNow) mNow = end;
}

DeterministicObjectFactory::Step DeterministicObjectFactory::stepUntil(Duration end, bool open) {
    if (tDraining) return Step::Ended;
    {
        std::lock_guard lock(mMutex);
        std::size_t queues = 0;
        Duration oldest = mNow;
        mCandidates.clear();
        for (auto& queue : mQueues) {
            if (!runnable(*queue)) continue;
            ++queues;
            if (mChooser) mCandidates.push_back(queue->name);
            oldest = std::min(oldest, frontPosted(*queue));
        }
        auto first = mScheduled.begin();
        const bool due = first != mScheduled.end() && first->first.first <= end;
        // The clock is one more choice: the next expiry, or the rest of the
        // wait; at its end (open), the wait's end is. Time overtakes queued
        // work only as far as a busy thread can fall behind.
        const Duration target = due ? std::max(first->first.first, mNow) : end;
        const bool clockMoves = due || mNow < end;
        const bool mayOvertake = clockMoves ? target <= oldest + kLateness : open;
        bool runItem = false;
        if (!mChooser || queues == 0) {
            runItem = queues > 0;
        } else if (mayOvertake) {
            runItem = !mChooser->clockFirst(mCandidates);
        } else {
            runItem = true;
        }
        if (!runItem) {
            if (mChooser) mChooser->clockMoved();
            if (!clockMoves) return Step::Ended;
            if (!due) {
                mNow = end;
                return Step::Passed;
            }
            if (first->first.first > mNow) mNow = first->first.first;
            serviceQueue(kTimerQueue).items.push_back(Entry{mNextSeq++, mNow, std::move(first->second)});
            mScheduled.erase(first);
            return Step::Fired;
        }
    }
    DrainingScope draining;
    runOne();
    return Step::Ran;
}

DeterministicObjectFactory::CallbackId DeterministicObjectFactory::scheduleAt(Duration due, WorkItem cb) {
    std::lock_guard lock(mMutex);
    return scheduleLocked(due, std::move(cb)).second;
}

DeterministicObjectFactory::ScheduledKey DeterministicObjectFactory::scheduleLocked(Duration due,
                                                                                    WorkItem cb) {
    if (mTracking) mFootprint.global = true;
    ScheduledKey key{due, mNextCallbackId++};
    mScheduled.emplace(key, std::move(cb));
    return key;
}

bool DeterministicObjectFactory::cancelScheduled(CallbackId id) {
    WorkItem dropped;
    {
        std::lock_guard lock(mMutex);
        if (mTracking) mFootprint.global = true;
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
    // A blocked item's wake-up goes with the scheduled callbacks: it ends
    // first, and what it posts is dropped too.
    finishBlocked();
    // Dropped outside the lock: the captures may release objects, whose
    // queues then go.
    std::vector<std::deque<Entry>> queued;
    std::map<ScheduledKey, WorkItem> scheduled;
    {
        std::lock_guard lock(mMutex);
        for (auto& queue : mQueues) queued.push_back(std::move(queue->items));
        // A moved-from deque is valid but its contents are unspecified, so each is emptied
        // explicitly.
        for (auto& queue : mQueues) queue->items.clear();
        scheduled.swap(mScheduled);
    }
}

// Objects, their queues, the workers, the seed with its random state and the count of items run
// all stay as they are.
void DeterministicObjectFactory::reset() {
    dropPending();
    std::lock_guard lock(mMutex);
    mNow = Duration{0};
}

bool DeterministicObjectFactory::leftNothing() const {
    std::lock_guard lock(mMutex);
    if (!mScheduled.empty()) return false;
    for (const auto& queue : mQueues) {
        if (!queue->items.empty()) return false;
    }
    return std::all_of(mWorkers.begin(), mWorkers.end(),
                       [](const auto& worker) { return worker->state == Worker::State::Idle; });
}

std::vector<std::string> DeterministicObjectFactory::objectNames() const {
    std::lock_guard lock(mMutex);
    std::vector<std::string> names;
    for (const auto& queue : mQueues) {
        if (queue->owner) names.push_back(queue->name);
    }
    return names;
}

void DeterministicObjectFactory::renew() {
    std::vector<std::unique_ptr<Queue>> dropped;
    {
        std::lock_guard lock(mMutex);
        for (auto it = mQueues.begin(); it != mQueues.end();) {
            if (!(*it)->owner) {
                dropped.push_back(std::move(*it));
                it = mQueues.erase(it);
            } else {
                (*it)->kept = true;
                ++it;
            }
        }
        mScheduled.clear();
        mNow = Duration{0};
        mNextCallbackId = 1;
        mNextSeq = 1;
        mItemsRun = 0;
        mSeed.reset();
        mChooser.reset();
        mTracking = false;
        mObserver = nullptr;
        mOwnThreadNames.clear();
        for (auto& queue : mQueues) queue->ownThread = queue->worker != nullptr;
        mNextWait = 1;
    }
}

void DeterministicObjectFactory::placeKeptObjectsNow() {
    std::lock_guard lock(mMutex);
    std::stable_partition(mQueues.begin(), mQueues.end(), [](const auto& queue) { return !queue->kept; });
    for (auto& queue : mQueues) queue->kept = false;
}

void installObjectFactory(std::shared_ptr<IObjectFactory> factory) {
    detail::setProcessFactory(std::move(factory));
}

}  // namespace zarn::iface::ao::testing
