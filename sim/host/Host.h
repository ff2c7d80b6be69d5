#pragma once

// The controller host: it sets up the platform stand-ins on one clock, real
// (one thread per active object, a real time service with the time scale) or
// virtual (the deterministic platform, optionally seeded, and the virtual
// time service), puts the simulated engine behind them, loads the module plug-in by file
// name, drives the framework's phases, acts as both client modules, and
// carries the scenario's commands to the module, the engine and the system
// configuration. Teardown runs the closing phases, stops the engine, lets go
// of everything that refers into the module and then unloads it (an
// exploration may keep it loaded for its next run: setKeepLoaded).

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Clients.h"
#include "Clocks.h"
#include "Engine.h"
#include "EventBook.h"
#include "Options.h"
#include "Runner.h"
#include "Timeline.h"
#include "zarn/iface/pri2/Module.h"

namespace zarn::dvcprx::epc_tavik {
class IControllerStateProtocols;
class IPrinterStateProtocols;
namespace testing {
class FakeConnector;
}
}  // namespace zarn::dvcprx::epc_tavik
namespace zarn::iface::systemconfig::testing {
class FakeSystemConfig;
}
namespace zarn::proglibs::timeservice {
class ITimeService;
}
namespace zarn::iface::ao::testing {
class DeterministicObjectFactory;
}

namespace sim::host {

struct World;

// A failure of the host itself, with the exit status it gives.
struct HostError {
    int status;
    std::string message;
};

class Host : public sim::scenario::ITarget {
  public:
    // exeDir: the host program's folder, where the module and the example
    // settings are found by default.
    Host(const Options& options, const std::string& exeDir, std::ostream& out);
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Sets up the platform and the engine, loads the module and runs its
    // starting phases; then the clients are registered. Throws HostError.
    void start();
    // The closing phases, the engine's stop and the unloading; false (with a
    // line on the timeline) when the module did not confirm a phase. Also
    // done by the destructor.
    bool stop();

    sim::scenario::Runner& runner() { return *mRunner; }
    sim::scenario::Timeline& timeline() { return mTimeline; }
    sim::scenario::EventBook& book() { return mBook; }
    sim::scenario::ScenarioClock& clock() { return *mClock; }
    // The deterministic platform of a virtual clock; null on the real one.
    zarn::iface::ao::testing::DeterministicObjectFactory* deterministic() const { return mFactory.get(); }
    // The simulated engine, once started.
    sim::engine::Engine* engine() const { return mEngine.get(); }
    const zarn::iface::systemconfig::testing::FakeSystemConfig* systemConfig() const {
        return mSystemConfig.get();
    }
    // The time service the module and the engine use.
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService() const { return mTimeService; }
    // Called on the host's thread just before the module's library is closed:
    // the library's own destructors run the module's code after that.
    void setBeforeUnload(std::function<void()> hook) { mBeforeUnload = std::move(hook); }
    // Counts the module's fatal reports of a second setClient of one side, so
    // that an event reaching a client after its successor was stored is told
    // from a relay already on its way; set before the run starts.
    void watchSecondClientReports(std::function<std::size_t(sim::scenario::Client)> count) {
        if (!count) {
            mControllerLineage->watch(nullptr);
            mPrinterLineage->watch(nullptr);
            return;
        }
        mControllerLineage->watch([count] { return count(sim::scenario::Client::Controller); });
        mPrinterLineage->watch([count] { return count(sim::scenario::Client::Printer); });
    }
    // Stimuli applied before the module's first phase (faults of services
    // that the module connects to once, at its start); set before start.
    const std::vector<sim::scenario::engine::Action>& startupStimuli() const { return mStartupStimuli; }
    void setStartupStimuli(std::vector<sim::scenario::engine::Action> stimuli) {
        mStartupStimuli = std::move(stimuli);
    }
    // The module's library while it is loaded (null once unloaded).
    bool loaded() const { return mLibrary != nullptr; }

    // Explorations on the virtual clock may keep the plug-in loaded from one
    // run to the next, when a run leaves nothing behind: its load, its static
    // set-up and its unloading are then paid once for many runs. Every
    // unloadEvery-th run on one load still unloads it (and the next loads it
    // again), so that the check that nothing of the module runs once it is
    // unloaded keeps being made; 0 or 1: every run loads and unloads, as
    // `run` always does. A kept plug-in is unloaded when the process ends.
    static void setKeepLoaded(unsigned unloadEvery);
    static unsigned keepLoaded();
    // Unloads a plug-in kept loaded, if any (before something else loads it).
    static void unloadKept();
    // True when this run found the plug-in loaded by a run before.
    bool reusedLoad() const { return mReusedLoad; }

    // ITarget
    void call(const sim::scenario::Call& call) override;
    void engine(const sim::scenario::engine::Action& action) override;
    void config(const sim::scenario::ConfigPlugAndPlay& config) override;

  private:
    void hostLine(const char* arrow, const std::string& text);
    // Puts the run in the world: zone, clock, settings, engine locality,
    // trace level; restoreWorld gives the process's own back (its zone once
    // no plug-in is kept for the next run).
    void applyWorld(World& world);
    void restoreWorld();
    bool phase(zarn::iface::pri2::Phase phase);
    void unload();
    // Loads the plug-in, or takes the one a run before kept loaded.
    void load(const std::string& modulePath);
    void startKept(const std::string& modulePath);

    const Options mOptions;
    const std::string mExeDir;
    // The plug-in came loaded from the run before (set as the clock is made).
    bool mReusedLoad = false;
    // The one clock: the deterministic platform and its time service, or the
    // real time service. Made before anything that reads the time.
    std::shared_ptr<zarn::iface::ao::testing::DeterministicObjectFactory> mFactory;
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> mTimeService;
    std::unique_ptr<sim::scenario::ScenarioClock> mClock;
    std::function<void()> mBeforeUnload;
    std::vector<sim::scenario::engine::Action> mStartupStimuli;
    sim::scenario::Timeline mTimeline;
    sim::scenario::EventBook mBook;
    EventSink mSink;
    std::unique_ptr<sim::scenario::Runner> mRunner;

    std::unique_ptr<zarn::iface::systemconfig::testing::FakeSystemConfig> mSystemConfig;
    std::unique_ptr<zarn::dvcprx::epc_tavik::testing::FakeConnector> mConnector;
    std::unique_ptr<sim::engine::Engine> mEngine;

    void* mLibrary = nullptr;
    // The objects alive once the plug-in was loaded (sorted by name).
    std::vector<std::string> mObjectsAtLoad;
    bool mLeftNothing = false;  // nothing of the run was left in the queues at the stop
    // The threads right after loading, the module's own active object among
    // them. Threads started later run the module's components; unloading waits
    // until they have ended.
    std::set<int> mLoadedThreads;
    zarn::iface::pri2::IModule* mModule = nullptr;
    std::string mModuleName;
    bool mStarted = false;                  // the starting phases ran: the closing ones are due
    bool mSsmFailures[2] = {false, false};  // the state manager's Connect, getClient
    bool mStopped = false;
    bool mWorldApplied = false;
    std::shared_ptr<zarn::dvcprx::epc_tavik::IControllerStateProtocols> mControllerProtocols;
    std::shared_ptr<zarn::dvcprx::epc_tavik::IPrinterStateProtocols> mPrinterProtocols;
    std::shared_ptr<ControllerClient> mControllerClient;
    std::shared_ptr<PrinterClient> mPrinterClient;
    std::shared_ptr<ClientLineage> mControllerLineage = std::make_shared<ClientLineage>();
    std::shared_ptr<ClientLineage> mPrinterLineage = std::make_shared<ClientLineage>();
    // setClient again, with the client in force ("same") or a new one ("new").
    void setClientAgain(const sim::scenario::Call& call);
};

// The thread ids of this process.
std::set<int> processThreads();

}  // namespace sim::host
