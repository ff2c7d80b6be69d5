#include "Engine.h"

#include <optional>
#include "zarn/platform/Trail.h"

#include <algorithm>

#include "icmpapi/testing/FakeIcmp.h"
#include "zarn/iface/accessori/testing/FakeAccessor.h"
#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"
#include "zarn/iface/fmvli/testing/FakeFmvl.h"
#include "zarn/iface/transferi/testing/FakeTransfer.h"
#include "zarn/iface/tuifi/testing/FakeTuif.h"
#include "zarn/proglibs/timeservice/ITimeService.h"
#include "zarn/proglibs/timeservice/TimeNotify.h"

namespace sim::engine {

namespace {

using zarn::iface::ao::testing::DeterministicObjectFactory;

// One echo sleeping for its round trip or timeout. Its flags are under the
// lanes' mutex; the blocker ends it early on the virtual clock.
struct Sleep {
    bool passed = false;
    bool woken = false;
    DeterministicObjectFactory::Blocker blocker;
};

}  // namespace

// What the timers' notifications reach: they may come from the time service's
// own thread at any time, also after stop.
struct Engine::Lanes {
    std::mutex mutex;
    std::condition_variable woken;  // a sleeping echo's timer or wake, or the stop
    bool stopped = false;
    // On the virtual clock: the factory whose blocked items stop must finish.
    std::shared_ptr<DeterministicObjectFactory> factory;
    std::vector<std::shared_ptr<Sleep>> sleeping;  // in the order they began
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService;
    std::shared_ptr<zarn::iface::ao::IActiveObject> objects[3];
    std::set<int32_t> timers;  // started and not yet notified

    // Under the mutex.
    bool post(Lane lane, Work work) {
        if (stopped) return false;
        return objects[static_cast<int>(lane)]->post(std::move(work));
    }
};

Engine::Entry::Entry(Engine& engine) : mEngine(engine) {
    std::lock_guard lock(mEngine.mEntryMutex);
    mEntered = !mEngine.mStopped;
    if (mEntered) ++mEngine.mEntries;
}

Engine::Entry::~Entry() {
    if (!mEntered) return;
    std::lock_guard lock(mEngine.mEntryMutex);
    if (--mEngine.mEntries == 0) mEngine.mEntryDone.notify_all();
}

Engine::Engine(EngineSettings settings,
               std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService, Note note,
               EngineTiming timing, Echo echo)
    : mSettings(std::move(settings)),
      mTiming(timing),
      mNote(std::move(note)),
      mEcho(echo),
      mLanes(std::make_shared<Lanes>()) {
    auto factory = zarn::iface::ao::IObjectFactory::GetObjectFactory();
    if (mEcho == Echo::Virtual)
        mLanes->factory = std::dynamic_pointer_cast<DeterministicObjectFactory>(factory);
    mLanes->timeService = std::move(timeService);
    mLanes->objects[static_cast<int>(Lane::Accessor)] = factory->createObject("SIM Accessor");
    mLanes->objects[static_cast<int>(Lane::Tuif)] = factory->createObject("SIM Tuif");
    mLanes->objects[static_cast<int>(Lane::Monitors)] = factory->createObject("SIM Engine");
    installAccessor();
    installTuif();
    installMonitors();
    zarn::platform::trail::setListener(
        [this](uint64_t, const std::string& service, const std::string& line) { trailLine(service, line); });
}

void Engine::trailLine(const std::string& service, const std::string& line) {
    auto startsWith = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    if (service == "ao" && startsWith("createObject SIM ")) return;
    if (service == "timeservice") {
        const auto arrow = line.rfind(" -> ");
        const auto space = line.find(' ');
        std::optional<int32_t> handle;
        const std::string number = arrow != std::string::npos
                                       ? line.substr(arrow + 4)
                                       : line.substr(space == std::string::npos ? 0 : space + 1);
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
            handle = static_cast<int32_t>(std::stol(number));
        std::lock_guard state(mMutex);
        if (startsWith("startTimer name=SIM ")) {
            if (handle) mOwnTimers.insert(*handle);
            return;
        }
        if (handle && !startsWith("startTimer ") && mOwnTimers.count(*handle)) {
            // A timer's last line: its expiry or its cancel report.
            if (startsWith("notify ") || startsWith("cancelled ")) mOwnTimers.erase(*handle);
            return;
        }
    }
    Exchange entry;
    entry.kind = Exchange::Kind::Service;
    entry.text = service;
    entry.detail = line;
    exchange(std::move(entry));
}

Engine::~Engine() {
    stop();
}

void Engine::note(const char* arrow, const std::string& text) const {
    if (mNote) mNote(arrow, text);
}

void Engine::exchange(Exchange entry) {
    std::lock_guard state(mMutex);
    entry.at = mNow ? mNow() : sim::scenario::Duration{};
    mObserved.exchanges.push_back(std::move(entry));
}

void Engine::later(Lane lane, std::chrono::milliseconds delay, Work work) {
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService;
    {
        std::lock_guard lock(mLanes->mutex);
        if (delay.count() <= 0 || !mLanes->timeService) {
            mLanes->post(lane, std::move(work));
            return;
        }
        timeService = mLanes->timeService;
    }
    // The handle is known only once startTimer returns, and the timer may
    // fall due before: the notification then finds it by the shared slot.
    auto slot = std::make_shared<int32_t>(-1);
    std::weak_ptr<Lanes> weak = mLanes;
    auto notify = std::make_shared<zarn::proglibs::timeservice::TimeNotify>([weak, lane, slot, work] {
        if (auto lanes = weak.lock()) {
            std::lock_guard lock(lanes->mutex);
            lanes->timers.erase(*slot);
            lanes->post(lane, work);
        }
    });
    std::lock_guard lock(mLanes->mutex);
    if (mLanes->stopped) return;
    *slot = timeService->startTimer("SIM Engine", static_cast<uint32_t>(delay.count()), notify, 0);
    mLanes->timers.insert(*slot);
}

bool Engine::sleepFor(std::chrono::milliseconds delay) {
    auto sleep = std::make_shared<Sleep>();
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService;
    {
        std::lock_guard lock(mLanes->mutex);
        if (mLanes->stopped || !mLanes->timeService) return false;
        timeService = mLanes->timeService;
        mLanes->sleeping.push_back(sleep);
    }
    auto finish = [this, &sleep] {
        std::lock_guard lock(mLanes->mutex);
        auto& sleeping = mLanes->sleeping;
        sleeping.erase(std::find(sleeping.begin(), sleeping.end(), sleep));
        return sleep->passed && !mLanes->stopped;
    };

    if (mEcho == Echo::Virtual) {
        // The clock and the other queues go on while the probe's item is
        // blocked; stop and wakeSleepingEchoes wake it.
        bool passed = DeterministicObjectFactory::blockFor(delay, sleep->blocker);
        {
            std::lock_guard lock(mLanes->mutex);
            sleep->passed = passed;
        }
        return finish();
    }

    std::weak_ptr<Lanes> weak = mLanes;
    auto notify = std::make_shared<zarn::proglibs::timeservice::TimeNotify>([weak, sleep] {
        if (auto lanes = weak.lock()) {
            std::lock_guard lock(lanes->mutex);
            sleep->passed = true;
            lanes->woken.notify_all();
        }
    });
    std::unique_lock lock(mLanes->mutex);
    if (mLanes->stopped) {
        lock.unlock();
        return finish();
    }
    int32_t handle = timeService->startTimer("SIM Echo", static_cast<uint32_t>(delay.count()), notify, 0);
    mLanes->timers.insert(handle);
    mLanes->woken.wait(lock, [&] { return sleep->passed || sleep->woken || mLanes->stopped; });
    // A woken echo's timer still runs; after a stop it is the stop's to cancel.
    bool pending = !sleep->passed && !mLanes->stopped;
    mLanes->timers.erase(handle);
    lock.unlock();
    if (pending) timeService->cancelTimer(handle);
    return finish();
}

void Engine::wakeSleepingEchoes() {
    std::vector<std::shared_ptr<Sleep>> sleeping;
    {
        std::lock_guard lock(mLanes->mutex);
        sleeping = mLanes->sleeping;
        for (auto& sleep : sleeping) sleep->woken = true;
        mLanes->woken.notify_all();
    }
    for (auto& sleep : sleeping) sleep->blocker.wake();
}

std::shared_ptr<zarn::proglibs::timeservice::ITimeService> Engine::timeService() const {
    std::lock_guard lock(mLanes->mutex);
    return mLanes->timeService;
}

Engine::Observed Engine::observed() const {
    std::lock_guard state(mMutex);
    return mObserved;
}

void Engine::apply(const sim::scenario::engine::Action& action) {
    namespace e = sim::scenario::engine;
    // The faults at a service's boundary are the alternatives from
    // ServiceFault on.
    const bool boundary = action.index() >= e::Action(e::ServiceFault{}).index();
    if (e::isFault(action) || boundary) {
        std::lock_guard state(mMutex);
        ++mObserved.faults;
        if (boundary) ++mObserved.boundaryFaults;
    }
    if (tuifStimulus(action) || monitorStimulus(action) || faultStimulus(action)) return;
    accessorStimulus(action);
}

void Engine::stop() {
    {
        std::unique_lock lock(mEntryMutex);
        if (mStopped) return;
        mStopped = true;
    }
    zarn::platform::trail::setListener(nullptr);
    // Drops the answers not given yet and wakes an echo that waits for its
    // timeout; then no call into the engine is left running.
    std::shared_ptr<zarn::iface::ao::IActiveObject> objects[3];
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService;
    std::set<int32_t> timers;
    {
        std::lock_guard lock(mLanes->mutex);
        mLanes->stopped = true;
        for (int i = 0; i < 3; ++i) objects[i] = std::move(mLanes->objects[i]);
        timeService = std::move(mLanes->timeService);
        timers.swap(mLanes->timers);
        mLanes->woken.notify_all();
    }
    wakeSleepingEchoes();
    // On the virtual clock a woken echo goes on only when its item runs
    // again: it is finished now, as a real thread would finish on its own.
    if (mLanes->factory) mLanes->factory->finishBlocked();
    if (timeService) {
        for (int32_t handle : timers) timeService->cancelTimer(handle);
    }
    // Releasing the objects drops their queued work and ends their threads.
    for (auto& object : objects) object.reset();
    {
        std::unique_lock lock(mEntryMutex);
        mEntryDone.wait(lock, [this] { return mEntries == 0; });
    }

    mAccessor->setSendHook(nullptr);
    mAccessor->setSessionHook(nullptr);
    mTuif->setRequestHook(nullptr);
    mTransfer->setRegisterHook(nullptr);
    mTransfer->setPrinterReadyHook(nullptr);
    mFmvl->setRequestHook(nullptr);
    mIcmp->setHandler(nullptr);
    mIcmp->setCutHook(nullptr);

    // The services let go of what the module left with them.
    zarn::iface::tuifi::testing::FakeTuif::uninstall();
    mTuif.reset();
    mAccessor.reset();
    mFmvl.reset();
    mTransfer.reset();
    mIcmp.reset();
}

}  // namespace sim::engine
