#include "Engine.h"

#include "icmpapi/testing/FakeIcmp.h"
#include "zarn/iface/accessori/testing/FakeAccessor.h"
#include "zarn/iface/fmvli/testing/FakeFmvl.h"
#include "zarn/iface/transferi/testing/FakeTransfer.h"
#include "zarn/iface/tuifi/testing/FakeTuif.h"

namespace sim::engine {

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

Engine::Engine(EngineSettings settings, double timeScale, Note note, EngineTiming timing)
    : mSettings(std::move(settings)), mTiming(timing), mNote(std::move(note)), mSim(timeScale) {
    installAccessor();
    installTuif();
    installMonitors();
}

Engine::~Engine() {
    stop();
}

void Engine::note(const char* arrow, const std::string& text) const {
    if (mNote) mNote(arrow, text);
}

void Engine::later(std::chrono::milliseconds delay, Simulator::Work work) {
    mSim.after(delay, std::move(work));
}

void Engine::apply(const sim::scenario::engine::Action& action) {
    if (tuifStimulus(action) || monitorStimulus(action)) return;
    accessorStimulus(action);
}

void Engine::stop() {
    {
        std::unique_lock lock(mEntryMutex);
        if (mStopped) return;
        mStopped = true;
    }
    // Drops the answers not given yet and wakes an echo that waits for its
    // timeout; then no call into the engine is left running.
    mSim.stop();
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

    // The services let go of what the module left with them.
    zarn::iface::tuifi::testing::FakeTuif::uninstall();
    mTuif.reset();
    mAccessor.reset();
    mFmvl.reset();
    mTransfer.reset();
    mIcmp.reset();
}

}  // namespace sim::engine
