// The module's lifecycle on real threads: load, the starting phases (register
// and connect among them), the closing phases (disconnect and terminate among
// them) and the unloading, once the module's threads have ended.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "benches.h"
#include "rig.h"
#include "table.h"

namespace bench {
namespace {

void BM_Lifecycle(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        { ModuleRig rig(ModuleRig::Threads::Real); }
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    report("lifecycle", ms[ms.size() / 2]);
}

}  // namespace

void registerLifecycleBenchmarks() {
    benchmark::RegisterBenchmark("Lifecycle", BM_Lifecycle)->Iterations(iterations(31))->UseRealTime();
}

}  // namespace bench
