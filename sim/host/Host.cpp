#include "Host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "Echo.h"
#include "Paths.h"
#include "Schedules.h"
#include "SettingsFile.h"
#include "Vocabulary.h"
#include "World.h"
#include "dml/dus_testing.h"
#include "zarn/dvcprx/epc_tavik/IConnector.h"
#include "zarn/dvcprx/epc_tavik/testing/FakeConnector.h"
#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"
#include "zarn/iface/pri2/pri2_testing.h"
#include "zarn/iface/ssm2i/ssm2i_testing.h"
#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"
#include "zarn/lang/testing/LocalClock.h"
#include "zarn/proglibs/timeservice/TimeService.h"
#include "zarn/proglibs/timeservice/testing/VirtualTimeService.h"

namespace sim::host {

namespace {

using namespace std::chrono_literals;
using sim::scenario::Client;
using zarn::iface::pri2::Phase;

const char* const kModuleName = "EPC_PROTOCOLS Module";

// A phase's confirmation may wait behind the module's queued work, a blocking
// probe included.
constexpr auto kConfirmTimeout = 60s;
// The module's threads end soon after its last objects are let go.
constexpr auto kThreadsTimeout = 5s;

using GetPri2ModuleFunction = zarn::iface::pri2::IModule* (*)(const std::string&);
using zarn::iface::ao::testing::DeterministicObjectFactory;

// The process's own time zone (TZ), saved when a run sets its world's. A
// change of TZ makes tzset read the zone's files, so a world sets it only when
// it differs, and a run that keeps the plug-in loaded for the next also keeps
// its world's zone: the next run sets its own. The process's comes back with
// the last run that unloads, or when the kept plug-in goes.
struct ProcessZone {
    bool saved = false;
    std::optional<std::string> zone;
};

ProcessZone& processZone() {
    static ProcessZone zone;
    return zone;
}

void setZone(const std::optional<std::string>& zone) {
    const char* current = std::getenv("TZ");
    if (zone ? current && *zone == current : !current) return;
    if (zone) {
        setenv("TZ", zone->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

void saveProcessZone() {
    ProcessZone& saved = processZone();
    if (saved.saved) return;
    const char* zone = std::getenv("TZ");
    saved.zone = zone ? std::optional<std::string>(zone) : std::nullopt;
    saved.saved = true;
}

void restoreProcessZone() {
    ProcessZone& saved = processZone();
    if (!saved.saved) return;
    setZone(saved.zone);
    saved.saved = false;
}

// The plug-in as a run that left nothing behind kept it loaded for the next,
// with the deterministic platform its load-time objects belong to.
struct KeptModule {
    std::string path;
    void* library = nullptr;
    zarn::iface::pri2::IModule* module = nullptr;
    std::shared_ptr<DeterministicObjectFactory> factory;
    std::set<int> loadedThreads;
    unsigned runs = 0;  // runs on this load

    KeptModule() = default;
    KeptModule(const KeptModule&) = delete;
    KeptModule& operator=(const KeptModule&) = delete;
    ~KeptModule() { release(); }

    // Unloads it; its library's destructors release its objects.
    void release() {
        module = nullptr;
        if (library) dlclose(library);
        library = nullptr;
        factory.reset();
        runs = 0;
    }
};

KeptModule& keptModule() {
    static KeptModule kept;
    return kept;
}

// Explorations unload every sixty-fourth run on one load: the check that
// the module leaves nothing behind once unloaded still runs some 150 times in
// 10,000 seeds, and a load costs most of a run's CPU.
unsigned gUnloadEvery = 64;

// The kept plug-in, taken by a run that loads `path` with a platform of the
// same kind; else the kept one is unloaded and null is given.
KeptModule* takeKept(const Options& options, const std::string& path) {
    KeptModule& kept = keptModule();
    if (!kept.library) return nullptr;
    const bool fits = gUnloadEvery > 1 && options.command == Command::Explore && options.unload &&
                      kept.path == path && kept.factory &&
                      kept.factory->blocking() == DeterministicObjectFactory::defaultBlocking();
    if (fits) return &kept;
    kept.release();
    restoreProcessZone();
    return nullptr;
}

// "Register" -> "registerModule"; with the prefix "confirm": "confirmRegisterModule".
std::string phaseOperation(Phase phase, bool confirm) {
    std::string name = zarn::iface::pri2::toString(phase);
    if (confirm) return "confirm" + name + "Module";
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name + "Module";
}

// The phases the module itself implements are shown on the timeline; the
// framework confirms the others at once.
bool shownPhase(Phase phase) {
    return phase == Phase::Register || phase == Phase::Connect || phase == Phase::Disconnect ||
           phase == Phase::Terminate;
}

// A default path of the program's folder (the plug-in's, the settings'),
// looked for once it exists: an exploration starts thousands of hosts that
// look for the same one.
std::string defaultPathOnce(std::string (*find)(const std::string&), const std::string& exeDir) {
    static std::mutex mutex;
    static std::map<std::pair<std::string (*)(const std::string&), std::string>, std::string> found;
    {
        std::lock_guard lock(mutex);
        if (auto known = found.find({find, exeDir}); known != found.end()) return known->second;
    }
    std::string path = find(exeDir);
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        std::lock_guard lock(mutex);
        found.emplace(std::pair{find, exeDir}, path);
    }
    return path;
}

std::string modulePathOf(const Options& options, const std::string& exeDir) {
    return options.module ? *options.module : defaultPathOnce(&defaultModulePath, exeDir);
}

std::unique_ptr<sim::scenario::ScenarioClock> makeClock(
    const Options& options, const std::string& exeDir,
    std::shared_ptr<zarn::iface::ao::testing::DeterministicObjectFactory>& factory,
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService>& timeService, bool& reused) {
    namespace dus = dml::testing::control;
    if (clockOf(options) == ClockKind::Real) {
        // A plug-in kept for runs on the virtual clock goes first.
        keptModule().release();
        restoreProcessZone();
        timeService = zarn::proglibs::timeservice::createTimeService(options.timeScale);
        return std::make_unique<RealClock>(timeService, options.timeScale);
    }
    if (KeptModule* kept = takeKept(options, modulePathOf(options, exeDir))) {
        // The platform of the kept plug-in, as new.
        factory = kept->factory;
        factory->renew();
        zarn::iface::ao::testing::installObjectFactory(factory);
        reused = true;
    } else {
        factory = zarn::iface::ao::testing::DeterministicObjectFactory::install();
    }
    if (options.chooser) {
        factory->setChooser(options.chooser());
    } else if (options.schedule) {
        factory->setChooser(replayChooser(*options.schedule));
    } else {
        factory->setSeed(options.seed);
    }
    // The probe's echo blocks its object for the round trip or the timeout.
    factory->runOnOwnThread({"EPC Ping"});
    timeService = zarn::proglibs::timeservice::testing::VirtualTimeService::create(factory);
    dus::setThreadNameProvider(
        [] { return zarn::iface::ao::testing::DeterministicObjectFactory::runningObjectName(); });
    // Records carry the virtual time as their elapsed time; the wall clock's
    // stamp would make two runs differ.
    dus::setTimestampProvider([] { return std::string("virtual"); });
    return std::make_unique<VirtualClock>(factory);
}

// The simulated controller's and engine's wall clock while a world is in
// force: the world's start plus the run's time. One run at a time sets it.
std::mutex gWorldClockMutex;
std::function<std::time_t()> gWorldClock;

std::time_t worldClock() {
    std::lock_guard lock(gWorldClockMutex);
    return gWorldClock ? gWorldClock() : std::time(nullptr);
}

}  // namespace

std::set<int> processThreads() {
    std::set<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
        }
        closedir(dir);
    }
    return ids;
}

Host::Host(const Options& options, const std::string& exeDir, std::ostream& out)
    : mOptions(options),
      mExeDir(exeDir),
      mClock(makeClock(options, exeDir, mFactory, mTimeService, mReusedLoad)),
      mTimeline(out, [this] { return mClock->now(); }),
      mSink(mBook, mTimeline),
      mRunner(std::make_unique<sim::scenario::Runner>(*this, mBook, mTimeline, *mClock)) {
    mBook.setListener([this] { mClock->changed(); });
}

Host::~Host() {
    stop();
    mBook.setListener(nullptr);
    if (mFactory) {
        namespace dus = dml::testing::control;
        dus::setThreadNameProvider(nullptr);
        dus::setTimestampProvider(nullptr);
        mFactory->reset();
        zarn::iface::ao::testing::DeterministicObjectFactory::uninstall();
    }
}

void Host::applyWorld(World& world) {
    namespace dus = dml::testing::control;
    // The zone first: the clock's start is a local moment in it.
    saveProcessZone();
    setZone(world.timeZone);
    mWorldApplied = true;
    const std::time_t start = std::mktime(&world.startLocal);
    {
        std::lock_guard lock(gWorldClockMutex);
        gWorldClock = [clock = mClock.get(), start] {
            return start + static_cast<std::time_t>(
                               std::chrono::duration_cast<std::chrono::seconds>(clock->now()).count());
        };
    }
    zarn::lang::os::testing::setLocalClock(&worldClock);
    sim::engine::setEngineClock(&worldClock);
    mSystemConfig->setSetting("engine.address", world.engineAddress);
    mSystemConfig->setSetting("controller.address", world.controllerAddress);
    mSystemConfig->setSetting("login.name", world.loginName);
    mSystemConfig->setSetting("login.code", world.loginCode);
    mSystemConfig->setSetting("login.device", world.loginDevice);
    mConnector->setEngineLocal(world.engineLocal);
    dus::setTraceLevel(world.traceLevel);
    hostLine("--", describe(world));
}

void Host::restoreWorld() {
    if (!mWorldApplied) return;
    mWorldApplied = false;
    zarn::lang::os::testing::setLocalClock(nullptr);
    sim::engine::setEngineClock(nullptr);
    {
        std::lock_guard lock(gWorldClockMutex);
        gWorldClock = nullptr;
    }
    // A plug-in kept for the next run keeps the zone too.
    if (!keptModule().library) restoreProcessZone();
}

void Host::hostLine(const char* arrow, const std::string& text) {
    mTimeline.line("host", arrow, text);
}

void Host::start() {
    // Diagnostics first: the module traces from its first phase on. Where the
    // records go was settled by the caller (RecordLog); they carry the
    // scenario time, as the timeline does.
    namespace dus = dml::testing::control;
    dus::setTraceLevel(mOptions.traceLevel);
    dus::setElapsedProvider([&timeline = mTimeline] { return timeline.nowSeconds(); });

    const std::string settingsPath =
        mOptions.settings ? *mOptions.settings : defaultPathOnce(&defaultSettingsPath, mExeDir);
    mSystemConfig = std::make_unique<zarn::iface::systemconfig::testing::FakeSystemConfig>();
    for (const auto& [name, value] : readSettingsFileAgain(settingsPath))
        mSystemConfig->setSetting(name, value);

    mConnector = std::make_unique<zarn::dvcprx::epc_tavik::testing::FakeConnector>();
    mConnector->setTimeService(mTimeService);
    zarn::iface::ssm2i::testing::setRebootListener(
        [this](const std::string&) { mSink.record(Client::Connector, "requestReboot"); });
    mConnector->setReportListener(
        [this](int32_t code) { mSink.record(Client::Connector, "report", {std::to_string(code)}); });

    std::optional<World> world;
    if (mOptions.world) {
        world = drawWorld(*mOptions.world);
        applyWorld(*world);
    }

    sim::engine::EngineSettings settings;
    if (world) {
        settings.firmwareVersion = world->firmwareVersion;
        settings.bootromVersion = world->bootromVersion;
    }
    settings.identity.name = mSystemConfig->setting("login.name");
    settings.identity.code = mSystemConfig->setting("login.code");
    settings.identity.device = mSystemConfig->setting("login.device");
    settings.engineAddress = mSystemConfig->setting("engine.address");
    mEngine = std::make_unique<sim::engine::Engine>(
        std::move(settings), mTimeService,
        [this](const char* arrow, const std::string& text) { mTimeline.line("engine", arrow, text); },
        sim::engine::EngineTiming{},
        mFactory ? sim::engine::Engine::Echo::Virtual : sim::engine::Engine::Echo::Blocking);
    mEngine->setClock([this] { return mClock->now(); });
    for (const auto& stimulus : mStartupStimuli) engine(stimulus);

    std::string modulePath = modulePathOf(mOptions, mExeDir);
    if (mReusedLoad) {
        startKept(modulePath);
    } else {
        load(modulePath);
    }
    zarn::iface::pri2::testing::clearConfirmations();
    if (mFactory) {
        mObjectsAtLoad = mFactory->objectNames();
        std::sort(mObjectsAtLoad.begin(), mObjectsAtLoad.end());
    }

    mStarted = true;
    for (Phase p : {Phase::Init, Phase::InfraRegister, Phase::Register}) {
        if (!phase(p)) throw HostError{1, "the module did not confirm " + phaseOperation(p, false)};
    }
    // Registered: the client modules take the interfaces from the connector.
    mControllerProtocols = mConnector->controllerStateProtocols();
    mPrinterProtocols = mConnector->printerStateProtocols();
    if (!mControllerProtocols || !mPrinterProtocols) {
        throw HostError{1, "the module gave the connector no state interfaces"};
    }
    mControllerClient = std::make_shared<ControllerClient>(mSink, mControllerLineage, 0);
    mPrinterClient = std::make_shared<PrinterClient>(mSink, mPrinterLineage, 0);
    mTimeline.command("controller", "setClient");
    mControllerProtocols->setClient(mControllerClient);
    mTimeline.command("printer", "setClient");
    mPrinterProtocols->setClient(mPrinterClient);
    for (Phase p : {Phase::Connect, Phase::RecoverInternal, Phase::RecoverSynchronize, Phase::RecoverCleanup,
                    Phase::StartupExternal, Phase::Prepare, Phase::Start}) {
        if (!phase(p)) throw HostError{1, "the module did not confirm " + phaseOperation(p, false)};
    }
}

void Host::load(const std::string& modulePath) {
    hostLine("->", "load " + modulePath);
    // A path without a slash would be searched for; the module is given by file.
    std::string openPath = modulePath.find('/') == std::string::npos ? "./" + modulePath : modulePath;
    mLibrary = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    keptModule().runs = 0;
    if (!mLibrary) {
        const char* why = dlerror();
        // The path and the loader's reason, which repeats it, echoed and cut.
        throw HostError{2, "cannot load the module '" + sim::scenario::echoed(modulePath) +
                               "': " + sim::scenario::echoed(why ? why : "unknown error")};
    }
    mLoadedThreads = processThreads();
    auto getModule = reinterpret_cast<GetPri2ModuleFunction>(dlsym(mLibrary, "GetPri2Module"));
    if (!getModule) {
        throw HostError{
            2, "'" + sim::scenario::echoed(modulePath) + "' has no GetPri2Module: it is not a module"};
    }
    mModule = getModule(kModuleName);
    if (!mModule) {
        throw HostError{2,
                        "'" + sim::scenario::echoed(modulePath) + "' gives no module named " + kModuleName};
    }
    mModuleName = mModule->getModuleName();
}

void Host::startKept(const std::string& modulePath) {
    KeptModule& kept = keptModule();
    hostLine("--", "the module is still loaded from the run before: " + modulePath);
    // The plug-in's own objects, made at its load, take their places as if
    // made now.
    mFactory->placeKeptObjectsNow();
    mLibrary = kept.library;
    mModule = kept.module;
    mLoadedThreads = kept.loadedThreads;
    kept.library = nullptr;
    kept.module = nullptr;
    kept.factory.reset();
    mModuleName = mModule->getModuleName();
}

bool Host::phase(Phase p) {
    bool shown = shownPhase(p);
    if (shown) hostLine("->", phaseOperation(p, false));
    zarn::iface::pri2::testing::callPhase(*mModule, p);
    bool confirmed = false;
    if (mFactory) {
        auto confirmation = [&] {
            return zarn::iface::pri2::testing::waitForConfirmation(mModuleName, p, 0ms);
        };
        confirmed = mClock->waitUntil(mClock->now() + kConfirmTimeout, confirmation);
    } else {
        confirmed = zarn::iface::pri2::testing::waitForConfirmation(mModuleName, p, kConfirmTimeout);
    }
    if (!confirmed) {
        hostLine("!!", "no " + phaseOperation(p, true) + " within 60s");
    } else if (shown) {
        hostLine("<-", phaseOperation(p, true));
    }
    return confirmed;
}

bool Host::stop() {
    if (mStopped) return true;
    mStopped = true;
    bool confirmed = true;
    if (mStarted) {
        for (Phase p : {Phase::Stop, Phase::InfraStop, Phase::Disconnect, Phase::Terminate}) {
            confirmed = phase(p) && confirmed;
        }
    }

    if (mConnector) mConnector->setReportListener(nullptr);
    zarn::iface::ssm2i::testing::setRebootListener(nullptr);
    zarn::iface::ssm2i::testing::setFailures(false, false);

    // Everything that may still hold objects of the module or call into it:
    // the engine's services and pending answers, the timers of the time
    // service, the interfaces the host took from the connector.
    if (mFactory) static_cast<VirtualClock&>(*mClock).settle();
    if (mEngine) mEngine->stop();
    if (mConnector) mConnector->setTimeService(nullptr);
    // The module's pending timers go with the time service; on the virtual
    // clock the deterministic queues are emptied too, so that nothing of the
    // module is left in them when it is unloaded.
    mTimeService.reset();
    if (mFactory) {
        static_cast<VirtualClock&>(*mClock).settle();
        mFactory->dropPending();
        // What the queues held is dropped, as it is before any unloading; what
        // may stay is the objects alive once the plug-in was loaded, none the
        // run made.
        std::vector<std::string> alive = mFactory->objectNames();
        std::sort(alive.begin(), alive.end());
        mLeftNothing = mFactory->leftNothing() && std::includes(mObjectsAtLoad.begin(), mObjectsAtLoad.end(),
                                                                alive.begin(), alive.end());
    }
    mControllerProtocols.reset();
    mPrinterProtocols.reset();

    if (mLibrary) {
        if (!confirmed) {
            hostLine("!!", "the module stays loaded: it did not confirm every closing phase");
        } else {
            unload();
        }
    }
    mClock->interrupt();
    dml::testing::control::setElapsedProvider(nullptr);
    restoreWorld();
    return confirmed;
}

void Host::unload() {
    // The module's active objects end their threads when released; their
    // last lines of code are the module's, so unloading waits for them.
    auto componentsRunning = [this] {
        for (int id : processThreads()) {
            if (!mLoadedThreads.count(id)) return true;
        }
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + kThreadsTimeout;
    bool running = componentsRunning();
    while (running && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        running = componentsRunning();
    }
    if (running) {
        hostLine("!!", "the module stays loaded: some of its threads are still running");
        return;
    }
    if (!mOptions.unload) {
        hostLine("--", "the module stays loaded (--no-unload)");
        return;
    }
    KeptModule& kept = keptModule();
    const unsigned runs = kept.runs + 1;
    if (mFactory && mLeftNothing && mOptions.command == Command::Explore && gUnloadEvery > 1 &&
        runs % gUnloadEvery != 0) {
        // Nothing of the run is left: the next run takes the plug-in as it is.
        hostLine("--", "the module stays loaded for the next run");
        if (mBeforeUnload) mBeforeUnload();
        kept.release();
        kept.path = modulePathOf(mOptions, mExeDir);
        kept.library = mLibrary;
        kept.module = mModule;
        kept.factory = mFactory;
        kept.loadedThreads = mLoadedThreads;
        kept.runs = runs;
        mLibrary = nullptr;
        mModule = nullptr;
        return;
    }
    hostLine("->", "unload");
    if (mBeforeUnload) mBeforeUnload();
    mModule = nullptr;
    dlclose(mLibrary);
    mLibrary = nullptr;
    kept.runs = 0;
}

void Host::setKeepLoaded(unsigned unloadEvery) {
    gUnloadEvery = unloadEvery;
    if (unloadEvery <= 1) {
        keptModule().release();
        restoreProcessZone();
    }
}

unsigned Host::keepLoaded() {
    return gUnloadEvery;
}

void Host::unloadKept() {
    keptModule().release();
    restoreProcessZone();
}

void Host::setClientAgain(const sim::scenario::Call& call) {
    const bool fresh = !call.args.empty() && call.args[0] == "new";
    if (!call.args.empty() && call.args[0] != "new" && call.args[0] != "same") {
        hostLine("!!", "setClient takes same or new, not '" + sim::scenario::echoed(call.args[0]) +
                           "': not called");
        return;
    }
    if (call.client == Client::Controller) {
        mControllerLineage->settingAgain(fresh);
        if (fresh) {
            const int generation = ++mControllerLineage->current;
            mControllerLineage->currentHeard = false;
            mControllerClient = std::make_shared<ControllerClient>(mSink, mControllerLineage, generation);
        }
        mControllerProtocols->setClient(mControllerClient);
    } else if (call.client == Client::Printer) {
        mPrinterLineage->settingAgain(fresh);
        if (fresh) {
            const int generation = ++mPrinterLineage->current;
            mPrinterLineage->currentHeard = false;
            mPrinterClient = std::make_shared<PrinterClient>(mSink, mPrinterLineage, generation);
        }
        mPrinterProtocols->setClient(mPrinterClient);
    }
}

void Host::call(const sim::scenario::Call& call) {
    // The clients are the host's own: setClient hands the module one of them.
    if (call.operation == "setClient") return setClientAgain(call);
    // A parsed call always names an operation of the table; one that does not
    // is the host's own fault and is shown, not dropped.
    if (!sim::scenario::invoke(call, *mControllerProtocols, *mPrinterProtocols)) {
        hostLine("!!", std::string("no ") + sim::scenario::toString(call.client) + " operation named '" +
                           call.operation + "': not called");
    }
}

void Host::engine(const sim::scenario::engine::Action& action) {
    namespace e = sim::scenario::engine;
    // The system configuration and the state manager are the host's own.
    if (auto* fault = std::get_if<e::ServiceFault>(&action)) {
        if (fault->service == e::Service::SystemConfig) {
            mSystemConfig->failConnect(true);
            mTimeline.line("engine", "->", "fault sysconfig Connect -> fails");
        } else if (fault->service == e::Service::Ssm) {
            mSsmFailures[fault->openSession ? 1 : 0] = true;
            zarn::iface::ssm2i::testing::setFailures(mSsmFailures[0], mSsmFailures[1]);
            mTimeline.line(
                "engine", "->",
                std::string("fault ssm ") + (fault->openSession ? "getClient" : "Connect") + " -> fails");
        }
    }
    mEngine->apply(action);
}

void Host::config(const sim::scenario::ConfigPlugAndPlay& config) {
    mSystemConfig->setPlugAndPlayState(config.state);
}

}  // namespace sim::host
