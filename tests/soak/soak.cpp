// The soak: the built plug-in through many whole lifecycles in one process
// (dlopen, every phase of the framework with the engine connected, its
// commands and events in between, dlclose), on real threads. Every so many
// cycles it prints the process's resident memory, heap in use, threads and
// open files; it fails when threads or open files grow at all, or the heap
// grows after the warm-up by more than a few bytes a cycle.
//
//   epc_soak [--cycles N] [--every K] [--warmup W] [--heap-limit B] [--plugin PATH]

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
                     "usage: %s [--cycles N] [--every K] [--warmup W] [--heap-limit BYTES] [--plugin PATH]\n",
                     argv[0]);
        return 2;
    }
    // Traces are formatted as in a run, but written nowhere.
    dml::testing::control::outputToNothing();
    std::string why;
    if (!lc::keepPlatformLoaded(options.plugin, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }

    std::optional<lc::Figures> first;
    std::optional<lc::Figures> warm;
    lc::Figures last;
    bool failed = false;
    for (long cycle = 1; cycle <= options.cycles && !failed; ++cycle) {
        if (!lifecycle(options.plugin, why)) {
            std::fprintf(stderr, "cycle %ld: %s\n", cycle, why.c_str());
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
