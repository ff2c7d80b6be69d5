/*
 * Loads the module plug-in, takes it through its phases and lets benchmarks hand it engine events
 * and watch the printer power that comes out. ModuleRig's constructor sets up the fakes, runs the
 * starting phases and picks up the two event clients the module registered; its destructor keeps
 * the module's code loaded until its threads have ended. With inline threads, work posted to
 * active objects waits in InlineExecutor's queue until drain runs it, which phase does too.
 */
#include "rig.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Host.h"
#include "zarn/dvcprx/epc_tavik/testing/FakeConnector.h"
#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"
#include "zarn/iface/pri2/pri2_testing.h"
#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"
#include "zarn/iface/tuifi/testing/FakeTuif.h"
#include "zarn/proglibs/timeservice/TimeService.h"

namespace bench {

using zarn::iface::ao::WorkItem;
using zarn::iface::pri2::Phase;

namespace {

// The object whose item drain is running on this thread, null outside drain. It lets isOwnThread
// tell apart objects that share one thread.
thread_local const void* tRunningObject = nullptr;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "epc-bench: %s\n", what.c_str());
    std::abort();
}

}  // namespace

// --- InlineExecutor ---

class InlineExecutor::Object : public zarn::iface::ao::IActiveObject {
  public:
    Object(std::shared_ptr<InlineExecutor> executor, const std::string& name)
        : mExecutor(std::move(executor)), mName(name) {}
    // The queue holds bare owner pointers, so those naming this object must be cleared before it
    // is gone. The shared pointer keeps the executor alive until then.
    ~Object() override { mExecutor->dropItemsOf(this); }

    bool post(WorkItem item) override {
        if (!item) return false;
        mExecutor->enqueue(this, std::move(item));
        return true;
    }
    bool isOwnThread() const override { return tRunningObject == this; }
    const std::string& getName() const override { return mName; }

  private:
    std::shared_ptr<InlineExecutor> mExecutor;
    const std::string mName;
};

// shared_from_this needs the executor to be owned by a shared_ptr already; without one it throws
// std::bad_weak_ptr.
std::shared_ptr<zarn::iface::ao::IActiveObject> InlineExecutor::createObject(const std::string& name) {
    return std::make_shared<Object>(shared_from_this(), name);
}

void InlineExecutor::enqueue(const Object* owner, WorkItem item) {
    std::lock_guard lock(mMutex);
    mQueue.push_back(Entry{owner, std::move(item)});
}

void InlineExecutor::dropItemsOf(const Object* owner) {
    // Declared outside the locked block so that the items are destroyed after the unlock: a
    // capture's destructor may post or destroy another object, which locks the same mutex.
    std::vector<WorkItem> dropped;
    {
        std::lock_guard lock(mMutex);
        for (std::size_t i = mHead; i < mQueue.size(); ++i) {
            if (mQueue[i].owner == owner) {
                dropped.push_back(std::move(mQueue[i].item));
                mQueue[i].owner = nullptr;
            }
        }
    }
}

void InlineExecutor::drain() {
    for (;;) {
        Entry entry;
        {
            std::lock_guard lock(mMutex);
            // Entries already run stay in front of mHead until the queue is used up: with three
            // items mHead goes 0, 1, 2, 3, then back to 0. clear keeps the capacity.
            if (mHead == mQueue.size()) {
                mQueue.clear();
                mHead = 0;
                return;
            }
            // Moved out under the lock and run without it: the item may post, and a growing vector
            // would invalidate a reference to its entry.
            entry = std::move(mQueue[mHead]);
            ++mHead;
        }
        const void* previous = tRunningObject;
        tRunningObject = entry.owner;
        entry.item();
        entry.item.reset();
        tRunningObject = previous;
    }
}

// --- CountingPrinter ---

std::uint64_t CountingPrinter::waitBeyond(std::uint64_t seen) const {
    // Spins with no timeout, so it returns only once another event comes. The acquire in count
    // pairs with the release in onPowerStateChanged, so lastPower read afterwards is at least as
    // new as the counted event.
    for (;;) {
        std::uint64_t now = count();
        if (now > seen) return now;
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
}

// --- ModuleRig ---

ModuleRig::ModuleRig(Threads threads) : mThreads(threads) {
    if (threads == Threads::Inline) {
        mExecutor = std::make_shared<InlineExecutor>();
        // Installed before the module is loaded, so that the factory is in place when the module
        // creates its objects.
        zarn::iface::ao::testing::installObjectFactory(mExecutor);
    }
    mConfig = std::make_unique<zarn::iface::systemconfig::testing::FakeSystemConfig>();
    std::string error;
    if (!mConfig->loadSettingsFile(EPC_SETTINGS_PATH, error)) fail(error);
    mTimeService = zarn::proglibs::timeservice::createTimeService(1.0);
    mConnector = std::make_unique<zarn::dvcprx::epc_tavik::testing::FakeConnector>();
    mConnector->setTimeService(mTimeService);
    mTuif = zarn::iface::tuifi::testing::FakeTuif::install();

    mLibrary = dlopen(EPC_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!mLibrary) fail(std::string("cannot load the module: ") + dlerror());
    // Taken before the entry function is called: threads that appear later are the ones the
    // destructor waits for.
    mThreadsAtLoad = sim::host::processThreads();
    using Entry = zarn::iface::pri2::IModule* (*)(const std::string&);
    auto entry = reinterpret_cast<Entry>(dlsym(mLibrary, "GetPri2Module"));
    if (!entry) fail("the module has no GetPri2Module");
    mModule = entry("EPC_PROTOCOLS Module");
    if (!mModule) fail("the module gives no EPC_PROTOCOLS Module");
    mModuleName = mModule->getModuleName();
    zarn::iface::pri2::testing::clearConfirmations();

    for (Phase p : {Phase::Init, Phase::InfraRegister, Phase::Register}) phase(p);
    mPrinter = std::make_shared<CountingPrinter>();
    auto printerProtocols = mConnector->printerStateProtocols();
    if (!printerProtocols) fail("the module gave the connector no printer-state interface");
    printerProtocols->setClient(mPrinter);
    for (Phase p : {Phase::Connect, Phase::RecoverInternal, Phase::RecoverSynchronize, Phase::RecoverCleanup,
                    Phase::StartupExternal, Phase::Prepare, Phase::Start}) {
        phase(p);
    }
    auto clients = mTuif->eventClients(0x0241);
    if (clients.size() != 1) fail("the module registered no client for YS_POWER");
    mEventClient = clients.front();
    auto console = mTuif->eventClients(0x5700);
    if (console.size() != 1) fail("the module registered no client for the boot-ROM console");
    mConsoleClient = console.front();
}

ModuleRig::~ModuleRig() {
    // Drops the rig's hold on the module's objects while its code is still loaded; a last release
    // after dlclose would call a destructor that is no longer mapped.
    mEventClient.reset();
    mConsoleClient.reset();
    for (Phase p : {Phase::Stop, Phase::InfraStop, Phase::Disconnect, Phase::Terminate}) phase(p);
    mConnector->setTimeService(nullptr);
    mTimeService.reset();
    zarn::iface::tuifi::testing::FakeTuif::uninstall();
    mTuif.reset();
    // The module's threads run its code to their last line; unloading waits
    // for them to end.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        bool extra = false;
        for (int id : sim::host::processThreads()) extra = extra || !mThreadsAtLoad.count(id);
        if (!extra) break;
        if (std::chrono::steady_clock::now() > deadline) fail("the module's threads did not end");
        std::this_thread::yield();
    }
    mModule = nullptr;
    dlclose(mLibrary);
    mConnector.reset();
    mConfig.reset();
    if (mExecutor) {
        zarn::iface::ao::testing::installObjectFactory(nullptr);
        mExecutor.reset();
    }
}

void ModuleRig::phase(Phase p) {
    using namespace std::chrono_literals;
    std::size_t before = zarn::iface::pri2::testing::confirmations().size();
    zarn::iface::pri2::testing::callPhase(*mModule, p);
    // Inline, the confirmation must be there once the queue is empty, so it is checked without
    // waiting; real threads get 60 seconds.
    if (mExecutor) {
        mExecutor->drain();
        if (zarn::iface::pri2::testing::confirmations().size() <= before) {
            fail(std::string("no confirmation of ") + zarn::iface::pri2::toString(p));
        }
        return;
    }
    if (!zarn::iface::pri2::testing::waitForConfirmation(mModuleName, p, 60s)) {
        fail(std::string("no confirmation of ") + zarn::iface::pri2::toString(p));
    }
}

// Low byte first, then two zero bytes to reach the 4 bytes the message factory expects for
// YS_POWER: level 3 gives 03 00 00 00.
std::shared_ptr<zarn::iface::tuifi::IEvent> powerEvent(uint16_t powerLev) {
    return zarn::iface::tuifi::testing::FakeTuif::makeEvent(
        0x0241, std::vector<uint8_t>{static_cast<uint8_t>(powerLev & 0xff),
                                     static_cast<uint8_t>(powerLev >> 8), 0, 0});
}

std::shared_ptr<zarn::iface::tuifi::IEvent> consoleEvent(const std::string& text) {
    // A 4-byte length, low byte first, then the text without a terminator: "abc" gives 03 00 00 00
    // 61 62 63.
    std::vector<uint8_t> bytes(4 + text.size());
    auto length = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
    std::copy(text.begin(), text.end(), bytes.begin() + 4);
    return zarn::iface::tuifi::testing::FakeTuif::makeEvent(0x5700, bytes);
}

int32_t printerPowerOf(uint16_t powerLev) {
    switch (powerLev) {
        case 0:
            return 3;
        case 1:
        case 2:
            return 1;
        case 3:
            return 4;
        default:
            return 5;
    }
}

}  // namespace bench
