// The explorer's speed: random scenarios of 25 to 200 steps played on the
// virtual clock under the seeded scheduler with the module's promises
// checked after every step (the plug-in loaded, driven through its phases
// and unloaded each run), as `epc-host explore` plays them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "Explorer.h"
#include "Options.h"
#include "Parser.h"
#include "benches.h"
#include "dml/dus_testing.h"
#include "table.h"

namespace bench {
namespace {

// Milliseconds per run, by steps.
std::map<int, double>& perRun() {
    static std::map<int, double> values;
    return values;
}

void BM_Explore(benchmark::State& state) {
    const int steps = static_cast<int>(state.range(0));
    sim::host::Options options;
    options.command = sim::host::Command::Explore;
    options.module = EPC_PLUGIN_PATH;
    options.settings = EPC_SETTINGS_PATH;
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
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    state.counters["median_ms"] = median;
    perRun()[steps] = median;
    if (steps == 100) {
        // The budget of a 100-step run, as the baseline: under it, the ratio is above 1.
        report("explore_100", median, 5.0);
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

}  // namespace

void registerExploreBenchmarks() {
    for (int steps : {50, 100, 200}) {
        benchmark::RegisterBenchmark("Explore", BM_Explore)
            ->Arg(steps)
            ->Iterations(iterations(100))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace bench
