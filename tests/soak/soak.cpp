// The soak: the built plug-in through many whole lifecycles in one process
// (dlopen, every phase of the framework with the engine connected, its
// commands and events in between, dlclose), on real threads. Every so many
// cycles it prints the process's resident memory, heap in use, threads and
// open files; it fails when threads or open files grow at all, or the heap
// grows after the warm-up by more than a few bytes a cycle.
//
// With --scenario, each cycle is instead a run of the host on its virtual
// clock (as `epc-host run --clock virtual` makes one): the plug-in loaded,
// the scenario played with its expectations and the module's promises
// checked, the plug-in unloaded. FILE is a scenario file; "default" is the
// host's built-in default scenario (./default names a file of that name).
// Every cycle has a host of its own, so that what the host keeps of a run
// (its event book, its timeline) goes with the cycle and the heap figure
// measures what the module and the stand-ins keep.
//
//   epc_soak [--cycles N] [--every K] [--warmup W] [--heap-limit B] [--plugin PATH] [--scenario FILE|default]

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DefaultScenario.h"
#include "Explorer.h"
#include "Host.h"
#include "Parser.h"
#include "Paths.h"
#include "ScenarioFile.h"
#include "dml/dus_testing.h"
#include "lifecycle.h"
#include "zarn/iface/pri2/pri2_testing.h"

namespace {

namespace lc = zarn::testing::lifecycle;

struct Options {
    long cycles = 10000;
    long every = 1000;
    long warmup = -1;        // default: a quarter of the cycles, at most 1000
    double heapLimit = 4.0;  // bytes a cycle after the warm-up
    std::string plugin = EPC_PLUGIN_PATH;
    std::string scenario;  // empty: the bare lifecycle
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) return false;
        if (arg == "--cycles") {
            options.cycles = std::atol(value);
        } else if (arg == "--every") {
            options.every = std::atol(value);
        } else if (arg == "--warmup") {
            options.warmup = std::atol(value);
        } else if (arg == "--heap-limit") {
            options.heapLimit = std::atof(value);
        } else if (arg == "--plugin") {
            options.plugin = value;
        } else if (arg == "--scenario") {
            options.scenario = value;
        } else {
            return false;
        }
        ++i;
    }
    if (options.warmup < 0) options.warmup = std::min(1000L, options.cycles / 4);
    return options.cycles > 0 && options.every > 0 && options.warmup < options.cycles;
}

// One lifecycle; false, with why, when a phase or an awaited event does not come.
bool lifecycle(const std::string& path, std::string& why) {
    zarn::iface::pri2::testing::clearConfirmations();
    std::optional<lc::Services> services(std::in_place, true);
    lc::Plugin plugin(path);
    if (!plugin.loaded()) {
        why = "cannot load the plug-in: " + plugin.error();
        return false;
    }
    auto* module = plugin.module();
    if (!module) {
        why = "the plug-in gives no module";
        return false;
    }
    auto controller = lc::makeCountingClient<lc::CountingControllerState>();
    auto printer = lc::makeCountingClient<lc::CountingPrinterState>();
    if (!lc::runPhases(*module, lc::Stage::Registered, why)) return false;
    {
        auto controllerProtocols = services->connector.controllerStateProtocols();
        auto printerProtocols = services->connector.printerStateProtocols();
        if (!controllerProtocols || !printerProtocols) {
            why = "registration handed the connector no interfaces";
            return false;
        }
        controllerProtocols->setClient(controller);
        printerProtocols->setClient(printer);
        if (!lc::runPhases(*module, lc::Stage::Connected, why)) return false;

        // Connected: the engine's links come up, a probe and a power report
        // go through, the accessor link goes down again.
        controllerProtocols->connectAccessorDevice();
        services->tuif->notifyConnected();
        controllerProtocols->requestPing(100);
        services->tuif->deliverEvent(0x0241, std::vector<uint8_t>{0, 0, 0, 0});
        if (!controller->waitFor({"onAccessorConnected"}, 1, lc::kStuck) ||
            !controller->waitFor({"onTuifConnected"}, 1, lc::kStuck) ||
            !controller->waitFor({"onEngineReachable"}, 1, lc::kStuck) ||
            !printer->waitFor({"onPowerStateChanged"}, 1, lc::kStuck)) {
            why = "a connected engine's events did not reach the clients";
            return false;
        }
        printerProtocols->sendToStandby();
        controllerProtocols->disconnectAccessorDevice();
        if (!controller->waitFor({"onAccessorDisconnected"}, 1, lc::kStuck)) {
            why = "the accessor link did not go down";
            return false;
        }
    }
    if (!lc::runPhases(*module, lc::Stage::Done, why)) return false;
    controller.reset();
    printer.reset();
    services.reset();
    plugin.unload();
    if (lc::Plugin::isLoaded(path)) {
        why = "the plug-in is still loaded after dlclose";
        return false;
    }
    return true;
}

// The scenario of --scenario, read once: the file, or the built-in default.
// False, with why, when it cannot be read or has a bad line.
bool loadScenario(const std::string& name, sim::scenario::Scenario& scenario, std::string& why) {
    try {
        scenario = name == "default" ? sim::scenario::parseScenario(sim::host::kDefaultScenarioText,
                                                                    sim::host::kDefaultScenarioName)
                                     : sim::host::loadScenarioFile(name);
    } catch (const std::runtime_error& error) {
        why = error.what();
        return false;
    }
    return true;
}

// One run of the host on the virtual clock; false, with why, when an
// expectation fails, a promise of the module is broken, the host fails or the
// plug-in is still loaded after it.
bool scenarioCycle(const sim::host::Options& host, const std::string& exeDir,
                   const sim::scenario::Scenario& scenario, std::string& why) {
    try {
        const auto run = sim::host::runChecked(host, exeDir, scenario, nullptr);
        if (run.violation) {
            why = "FAIL: " + sim::host::violationText(*run.violation, scenario.fileName);
            return false;
        }
        if (!run.outcome.passed) {
            why = run.outcome.summary;
            return false;
        }
    } catch (const sim::host::HostError& error) {
        why = "the host failed: " + error.message;
        return false;
    }
    if (lc::Plugin::isLoaded(*host.module)) {
        why = "the plug-in is still loaded after the run";
        return false;
    }
    return true;
}

// glibc counts the freed blocks it keeps in each thread's own cache as in
// use, so that the heap figure grows over the first cycles while the main
// thread's cache fills; scripts/soak.sh turns the cache off.
bool threadCacheOff() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables && std::strstr(tunables, "glibc.malloc.tcache_count=0");
}

void print(long cycle, const lc::Figures& f) {
    std::printf("cycle %6ld: rss %7ld KB  heap %10zu B  threads %3d  fds %3d\n", cycle, f.rssKb, f.heapBytes,
                f.threads, f.fds);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // One arena, so that the heap figure counts what the module's threads
    // hold as well as the main thread's.
    mallopt(M_ARENA_MAX, 1);
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--cycles N] [--every K] [--warmup W] [--heap-limit BYTES] [--plugin PATH] "
                     "[--scenario FILE|default]\n",
                     argv[0]);
        return 2;
    }
    if (!lc::heapIsSanitized() && !threadCacheOff()) {
        std::puts(
            "soak: glibc's thread cache is on: its blocks count in the heap figure "
            "(GLIBC_TUNABLES=glibc.malloc.tcache_count=0 turns it off)");
    }
    // Traces are formatted as in a run, but written nowhere.
    dml::testing::control::outputToNothing();
    std::string why;
    if (!lc::keepPlatformLoaded(options.plugin, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    sim::scenario::Scenario scenario;
    if (!options.scenario.empty() && !loadScenario(options.scenario, scenario, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 2;
    }
    // The host's run: the virtual clock, the plug-in of the soak, the
    // settings beside the program as for epc-host.
    sim::host::Options host;
    host.command = sim::host::Command::Run;
    host.clock = sim::host::ClockKind::Virtual;
    host.module = options.plugin;
    const std::string exeDir = sim::host::programFolder(argv[0]);

    const auto start = std::chrono::steady_clock::now();
    std::optional<lc::Figures> first;
    std::optional<lc::Figures> warm;
    lc::Figures last;
    bool failed = false;
    for (long cycle = 1; cycle <= options.cycles && !failed; ++cycle) {
        const bool done = options.scenario.empty() ? lifecycle(options.plugin, why)
                                                   : scenarioCycle(host, exeDir, scenario, why);
        if (!done) {
            std::fprintf(stderr, "cycle %ld: %s\n", cycle, why.c_str());
            if (!options.scenario.empty()) {
                std::fprintf(stderr, "cycle %ld: replay it with: epc-host run --clock virtual %s\n", cycle,
                             options.scenario == "default" ? "" : options.scenario.c_str());
            }
            return 1;
        }
        const bool checkpoint =
            cycle == 1 || cycle == options.warmup || cycle % options.every == 0 || cycle == options.cycles;
        if (!checkpoint) continue;
        // The module's threads are joined; the kernel may list them a moment longer.
        if (lc::waitForActiveObjectThreads(0) != 0) {
            std::fprintf(stderr, "cycle %ld: threads of the module are left after dlclose\n", cycle);
            return 1;
        }
        last = lc::measure();
        print(cycle, last);
        if (!first) first = last;
        if (cycle == options.warmup) warm = last;
        if (last.threads > first->threads || last.fds > first->fds) {
            std::fprintf(stderr, "cycle %ld: threads %d -> %d, fds %d -> %d since the first cycle\n", cycle,
                         first->threads, last.threads, first->fds, last.fds);
            failed = true;
        }
    }
    if (!warm) warm = first;
    const long measured = options.cycles - (options.warmup > 0 ? options.warmup : 1);
    const double growth =
        measured > 0 ? (static_cast<double>(last.heapBytes) - static_cast<double>(warm->heapBytes)) / measured
                     : 0.0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("soak: %ld cycles in %.1f s (%.0f cycles/s)%s%s\n", options.cycles, seconds,
                seconds > 0 ? options.cycles / seconds : 0.0,
                options.scenario.empty() ? "" : ", each playing ",
                options.scenario.empty() ? "" : scenario.fileName.c_str());
    std::printf(
        "soak: %ld cycles; heap %+.2f B/cycle after %ld warm-up cycles (limit %.2f); threads %d -> %d; "
        "fds %d -> %d\n",
        options.cycles, growth, options.warmup, options.heapLimit, first->threads, last.threads, first->fds,
        last.fds);
    if (lc::heapIsSanitized()) {
        std::puts("soak: sanitizer build: the heap figure is shown, not held to the limit");
    } else if (growth > options.heapLimit) {
        std::fprintf(stderr, "soak: the heap grows by %.2f B a cycle\n", growth);
        failed = true;
    }
    std::puts(failed ? "soak: FAIL" : "soak: PASS");
    return failed ? 1 : 0;
}
