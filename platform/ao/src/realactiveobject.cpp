#include "realactiveobject.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zarn::iface::ao::detail {
namespace {

class Worker;

// The worker whose thread this is; lets isOwnThread answer without touching
// another thread's data.
thread_local const Worker* tCurrentWorker = nullptr;

// The queue and its thread. The thread holds a shared owner of the worker, so
// the worker outlives its thread even when the object's last owner goes away
// inside one of its own items.
class Worker : public std::enable_shared_from_this<Worker> {
  public:
    explicit Worker(std::string name) : mName(std::move(name)) {}

    void start() {
        std::lock_guard lock(mMutex);
        mThread = std::thread([self = shared_from_this()] { self->run(); });
    }

    bool post(WorkItem&& item) {
        {
            std::lock_guard lock(mMutex);
            if (!mStopping) {
                mQueue.push_back(std::move(item));
                mWake.notify_one();
                return true;
            }
        }
        // Refused work is destroyed outside the lock: its captures may
        // release objects that post in turn.
        item = nullptr;
        return false;
    }

    // Queued work is dropped, never run. The thread finishes the item it is
    // running (if any) and ends; it is joined unless this is that thread.
    void stop() {
        std::deque<WorkItem> dropped;
        std::thread thread;
        {
            std::lock_guard lock(mMutex);
            mStopping = true;
            dropped.swap(mQueue);
            thread = std::move(mThread);
            mWake.notify_all();
        }
        dropped.clear();
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }

    bool isCurrent() const { return tCurrentWorker == this; }

  private:
    void run() {
        tCurrentWorker = this;
        // The kernel keeps at most 15 characters of a thread's name.
        pthread_setname_np(pthread_self(), mName.substr(0, 15).c_str());
        for (;;) {
            WorkItem item;
            {
                std::unique_lock lock(mMutex);
                mWake.wait(lock, [this] { return mStopping || !mQueue.empty(); });
                if (mStopping) break;
                item = std::move(mQueue.front());
                mQueue.pop_front();
            }
            item();
        }
        tCurrentWorker = nullptr;
    }

    const std::string mName;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<WorkItem> mQueue;
    bool mStopping = false;
    std::thread mThread;
};

class RealActiveObject : public IActiveObject {
  public:
    explicit RealActiveObject(const std::string& name)
        : mName(name), mWorker(std::make_shared<Worker>(name)) {
        mWorker->start();
    }
    ~RealActiveObject() override { mWorker->stop(); }

    // IActiveObject
    bool post(WorkItem item) override {
        if (!item) return false;
        return mWorker->post(std::move(item));
    }
    bool isOwnThread() const override { return mWorker->isCurrent(); }
    const std::string& getName() const override { return mName; }

  private:
    const std::string mName;
    std::shared_ptr<Worker> mWorker;
};

}  // namespace

std::shared_ptr<IActiveObject> RealObjectFactory::createObject(const std::string& name) {
    return std::make_shared<RealActiveObject>(name);
}

}  // namespace zarn::iface::ao::detail
