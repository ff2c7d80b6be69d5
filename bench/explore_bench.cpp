// The explorer's speed: random scenarios of 25 to 200 steps played on the
// virtual clock under the seeded scheduler with the module's promises
// checked after every step (the plug-in loaded, driven through its phases
// and unloaded each run), as `epc-host explore` plays them.
//
// Side by side on the same seeds: the explorer as it runs now (the probe's
// blocking items on fibers of the one thread of the run, the plug-in kept
// loaded between runs that leave nothing behind) and as it ran before (a
// real thread with a baton hand-off per item, a load and an unload per run),
// in turns, five batches each; the table gives the medians, and the best and
// the median of each side are printed.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "Explorer.h"
#include "Host.h"
#include "Options.h"
#include "Parser.h"
#include "allocations.h"
#include "benches.h"
#include "dml/dus_testing.h"
#include "table.h"
#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"

namespace bench {
namespace {

using Blocking = zarn::iface::ao::testing::DeterministicObjectFactory::Blocking;

sim::host::Options exploreOptions() {
    sim::host::Options options;
    options.command = sim::host::Command::Explore;
    options.module = EPC_PLUGIN_PATH;
    options.settings = EPC_SETTINGS_PATH;
    return options;
}

// Milliseconds per run, by steps.
std::map<int, double>& perRun() {
    static std::map<int, double> values;
    return values;
}

void BM_Explore(benchmark::State& state) {
    const int steps = static_cast<int>(state.range(0));
    sim::host::Options options = exploreOptions();
    dml::testing::control::outputToNothing();
    std::vector<double> ms;
    std::uint64_t seed = 1;
    for (auto _ : state) {
        options.seed = seed;
        auto scenario = sim::scenario::parseScenario(sim::host::randomScenario(seed, steps), "bench.scn");
        ++seed;
        auto start = std::chrono::steady_clock::now();
        auto run = sim::host::runChecked(options, ".", scenario, nullptr);
        benchmark::DoNotOptimize(run);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    sim::host::Host::unloadKept();
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    state.counters["median_ms"] = median;
    perRun()[steps] = median;
    if (steps == 100) {
        // The budget of a 100-step run judged at trace level 2, as the
        // baseline: under it, the ratio is above 1.
        report("explore_100", median, 1.0);
        report("explore_rate", 1000.0 / median);
    }
    if (perRun().count(50) && perRun().count(100) && perRun().count(200)) {
        // A run costs its lifecycle plus its steps: the cost of a step from 100
        // to 200 steps against that from 50 to 100 is about 1 when the cost
        // grows linearly.
        const double early = (perRun()[100] - perRun()[50]) / 50;
        const double late = (perRun()[200] - perRun()[100]) / 100;
        if (early > 0) report("explore_linear", late / early);
    }
}

// What one batch of runs cost the process.
struct Batch {
    double wallMs = 0;
    double cpuMs = 0;
    double voluntarySwitches = 0;
    double allocations = 0;
    std::uint64_t runs = 0;
    std::uint64_t steps = 0;
    // What the runs found, to see that both ways agree.
    std::vector<std::string> findings;
};

double cpuMs(const rusage& usage) {
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The seeds first..first+runs-1, each a 100-step random scenario, as
// `epc-host explore` draws and plays them.
Batch exploreBatch(Blocking blocking, std::uint64_t first, std::uint64_t runs) {
    zarn::iface::ao::testing::DeterministicObjectFactory::setDefaultBlocking(blocking);
    // The explorer as it ran before loads the plug-in for every run.
    const unsigned keep = sim::host::Host::keepLoaded();
    sim::host::Host::setKeepLoaded(blocking == Blocking::Threads ? 0 : keep);
    sim::host::Options options = exploreOptions();
    Batch batch;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const std::uint64_t allocationsBefore = allocationCount();
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t seed = first; seed < first + runs; ++seed) {
        options.seed = seed;
        auto scenario = sim::scenario::parseScenario(sim::host::randomScenario(seed, 100), "bench.scn");
        auto run = sim::host::runChecked(options, ".", scenario, nullptr);
        batch.steps += run.steps;
        batch.findings.push_back(run.violation
                                     ? std::to_string(run.violation->invariant) + " " +
                                           std::to_string(run.violation->line) + " " + run.violation->text
                                     : "-");
    }
    batch.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    batch.allocations = static_cast<double>(allocationCount() - allocationsBefore);
    getrusage(RUSAGE_SELF, &after);
    batch.cpuMs = cpuMs(after) - cpuMs(before);
    batch.voluntarySwitches = static_cast<double>(after.ru_nvcsw - before.ru_nvcsw);
    batch.runs = runs;
    sim::host::Host::unloadKept();
    sim::host::Host::setKeepLoaded(keep);
    zarn::iface::ao::testing::DeterministicObjectFactory::setDefaultBlocking(Blocking::Fibers);
    return batch;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double minOf(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

void BM_ExploreFibersVsThreads(benchmark::State& state) {
    dml::testing::control::outputToNothing();
    const std::uint64_t runs = smoke() ? 2 : 200;
    const int repeats = smoke() ? 1 : 5;
    std::map<Blocking, std::vector<Batch>> batches;
    for (auto _ : state) {
        for (int r = 0; r < repeats; ++r) {
            // In turns, so that both see the same load of the machine.
            batches[Blocking::Threads].push_back(exploreBatch(Blocking::Threads, 1, runs));
            batches[Blocking::Fibers].push_back(exploreBatch(Blocking::Fibers, 1, runs));
        }
    }
    auto figures = [&](Blocking blocking, auto figure) {
        std::vector<double> values;
        for (const auto& batch : batches[blocking]) values.push_back(figure(batch));
        return values;
    };
    auto rate = [](const Batch& b) { return b.runs * 1000.0 / b.wallMs; };
    auto cpuShare = [](const Batch& b) { return 100.0 * b.cpuMs / b.wallMs; };
    auto switches = [](const Batch& b) { return b.voluntarySwitches / b.runs; };
    auto allocationsPerStep = [](const Batch& b) { return b.allocations / b.steps; };
    auto msPerRun = [](const Batch& b) { return b.wallMs / b.runs; };

    const bool agree =
        batches[Blocking::Threads].front().findings == batches[Blocking::Fibers].front().findings;
    if (!agree)
        std::fprintf(stderr, "explore: fibers and threads found different things on the same seeds\n");
    std::printf("\nExplorer, %llu seeds of 100 steps, %d batches each way (min / median):\n",
                static_cast<unsigned long long>(runs), repeats);
    for (Blocking blocking : {Blocking::Threads, Blocking::Fibers}) {
        auto line = [&](const char* what, std::vector<double> values, bool higherIsBetter) {
            const double best =
                higherIsBetter ? *std::max_element(values.begin(), values.end()) : minOf(values);
            std::printf("  %-8s %-34s best %10.3f  median %10.3f\n",
                        blocking == Blocking::Fibers ? "fibers" : "threads", what, best, medianOf(values));
        };
        line("runs per wall second", figures(blocking, rate), true);
        line("ms per run", figures(blocking, msPerRun), false);
        line("CPU % of wall", figures(blocking, cpuShare), true);
        line("voluntary switches per run", figures(blocking, switches), false);
        line("allocations per step", figures(blocking, allocationsPerStep), false);
    }
    std::printf("  same findings both ways: %s\n", agree ? "yes" : "NO");
    report("explore_speedup", medianOf(figures(Blocking::Fibers, rate)),
           medianOf(figures(Blocking::Threads, rate)));
    report("explore_cpu", medianOf(figures(Blocking::Fibers, cpuShare)));
    report("explore_switches", medianOf(figures(Blocking::Fibers, switches)));
    report("explore_allocs", medianOf(figures(Blocking::Fibers, allocationsPerStep)),
           medianOf(figures(Blocking::Threads, allocationsPerStep)));
    report("explore_agree", agree ? 0 : 1);
}

}  // namespace

void registerExploreBenchmarks() {
    for (int steps : {50, 100, 200}) {
        benchmark::RegisterBenchmark("Explore", BM_Explore)
            ->Arg(steps)
            ->Iterations(iterations(100))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("ExploreFibersVsThreads", BM_ExploreFibersVsThreads)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
