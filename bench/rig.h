#pragma once

// The built module plug-in, loaded and driven through its phases as the
// framework does, with the stand-ins of its services and a printer-state
// client that only counts. Its active objects are either the real ones (one
// thread each) or those of an executor that runs everything on the calling
// thread when drained.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "IPrinterState.h"
#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/iface/pri2/Module.h"
#include "zarn/iface/tuifi/Tuif.h"

namespace zarn::iface::systemconfig::testing {
class FakeSystemConfig;
}
namespace zarn::dvcprx::epc_tavik::testing {
class FakeConnector;
}
namespace zarn::iface::tuifi::testing {
class FakeTuif;
}
namespace zarn::proglibs::timeservice {
class ITimeService;
}

namespace bench {

// Active objects whose items wait in one queue until drain runs them on the
// calling thread, each counted as running on its own object. The queue keeps
// its storage, so that a steady stream of items allocates nothing here.
class InlineExecutor : public zarn::iface::ao::IObjectFactory,
                       public std::enable_shared_from_this<InlineExecutor> {
  public:
    InlineExecutor() { mQueue.reserve(1024); }

    std::shared_ptr<zarn::iface::ao::IActiveObject> createObject(const std::string& name) override;
    // Runs queued items, and those they post, until none is left.
    void drain();

  private:
    class Object;
    struct Entry {
        const Object* owner;
        zarn::iface::ao::WorkItem item;
    };
    void enqueue(const Object* owner, zarn::iface::ao::WorkItem item);
    void dropItemsOf(const Object* owner);

    std::mutex mMutex;
    std::vector<Entry> mQueue;
    std::size_t mHead = 0;
};

class CountingPrinter : public zarn::dvcprx::epc_tavik::IPrinterState {
  public:
    void onPowerStateChanged(int32_t power) override {
        mLastPower.store(power, std::memory_order_relaxed);
        mCount.fetch_add(1, std::memory_order_release);
    }
    void onTuifConnected() override {}
    void onDeviceStatusNormalReported() override {}
    void onDeviceStatusComplete() override {}

    std::uint64_t count() const { return mCount.load(std::memory_order_acquire); }
    int32_t lastPower() const { return mLastPower.load(std::memory_order_relaxed); }
    // Spins until more than seen events have arrived; gives the new count.
    std::uint64_t waitBeyond(std::uint64_t seen) const;

  private:
    std::atomic<std::uint64_t> mCount{0};
    std::atomic<int32_t> mLastPower{0};
};

class ModuleRig {
  public:
    enum class Threads { Real, Inline };

    // Loads the module and runs its starting phases; the TUIF link's event
    // client is registered then. Aborts the program when anything fails: a
    // benchmark without its subject measures nothing.
    explicit ModuleRig(Threads threads);
    // The closing phases, then the unloading once the module's threads ended.
    ~ModuleRig();
    ModuleRig(const ModuleRig&) = delete;
    ModuleRig& operator=(const ModuleRig&) = delete;

    // The engine event to the module's event client, as the TUIF library
    // delivers it, on the calling thread.
    void deliver(const std::shared_ptr<zarn::iface::tuifi::IEvent>& event) {
        mEventClient->eventNotify(event);
    }
    // The same for a boot-ROM console event.
    void deliverConsole(const std::shared_ptr<zarn::iface::tuifi::IEvent>& event) {
        mConsoleClient->eventNotify(event);
    }
    // Inline threads only: runs the work the delivery queued.
    void drain() { mExecutor->drain(); }
    CountingPrinter& printer() { return *mPrinter; }
    // Inline threads only: the executor, for a baseline that shares it.
    InlineExecutor& executor() { return *mExecutor; }

  private:
    void phase(zarn::iface::pri2::Phase phase);

    Threads mThreads;
    std::shared_ptr<InlineExecutor> mExecutor;
    std::unique_ptr<zarn::iface::systemconfig::testing::FakeSystemConfig> mConfig;
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> mTimeService;
    std::unique_ptr<zarn::dvcprx::epc_tavik::testing::FakeConnector> mConnector;
    std::shared_ptr<zarn::iface::tuifi::testing::FakeTuif> mTuif;
    std::shared_ptr<CountingPrinter> mPrinter;
    std::shared_ptr<zarn::iface::tuifi::IEventClient> mEventClient;
    std::shared_ptr<zarn::iface::tuifi::IEventClient> mConsoleClient;
    void* mLibrary = nullptr;
    zarn::iface::pri2::IModule* mModule = nullptr;
    std::string mModuleName;
    std::set<int> mThreadsAtLoad;
};

// A YS_POWER event with the given PowerLev, made once and delivered many times.
std::shared_ptr<zarn::iface::tuifi::IEvent> powerEvent(uint16_t powerLev);

// A boot-ROM console event with the text.
std::shared_ptr<zarn::iface::tuifi::IEvent> consoleEvent(const std::string& text);

// The printer power value the module gives for a PowerLev.
int32_t printerPowerOf(uint16_t powerLev);

}  // namespace bench
