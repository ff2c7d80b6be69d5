// The judge's cost as a run grows: the reference model fed a run of N steps,
// each a status event from the engine whose relay the printer-state client
// hears 500 events later (an owed queue of 500 all along), with what is owed
// and overdue settled after every step. The cost of a step
// at 100k steps is set beside that at 1k, and the heap the model still holds
// once everything owed has come is divided by the steps.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "Engine.h"
#include "ReferenceModel.h"
#include "benches.h"
#include "table.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using Kind = sim::engine::Engine::Exchange::Kind;
using sim::scenario::Client;
using sim::scenario::Duration;

struct Figures {
    double nsPerStep = 0;
    double retainedBytesPerStep = 0;
    bool clean = true;
};

std::size_t liveHeap() {
    return mallinfo2().uordblks;
}

// Relays owed at once while the run goes on.
constexpr int kLag = 500;

// One run of `events` steps, each an event and (after the first kLag) a relay.
Figures judgeRun(int events) {
    sim::host::Reach reach;
    sim::model::ModelSettings settings;
    settings.engineAddress = "127.0.0.1";
    settings.controllerAddress = "127.0.0.1";
    settings.traceLevel = 0;
    auto model = std::make_unique<sim::model::ReferenceModel>(settings, reach);
    model->moduleConnected(Duration{});
    for (const char* call : {"Connect", "createSession", "createEngineStartupService"}) {
        sim::engine::Engine::Exchange opening;
        opening.kind = Kind::TuifRequest;
        opening.text = call;
        if (opening.text != "Connect") opening.detail = "EPC";
        model->exchange(opening);
    }
    for (uint32_t suid : {0x0241u, 0x0A12u, 0x0020u, 0x0010u, 0x5700u}) {
        sim::engine::Engine::Exchange registration;
        registration.kind = Kind::TuifRequest;
        registration.text = "registerEventClient";
        registration.suid = suid;
        model->exchange(registration);
    }
    const std::size_t heapBefore = liveHeap();
    const auto start = std::chrono::steady_clock::now();
    Duration now = 1s;
    auto deliver = [&] {
        sim::engine::Engine::Exchange event;
        event.kind = Kind::TuifEvent;
        event.suid = 0x0010;
        event.bytes = {0, 0, 0, 0};
        event.number = 1;
        event.at = now;
        model->exchange(event);
    };
    auto hear = [&] {
        model->clientEvent(sim::scenario::Event{Client::Printer, "onDeviceStatusNormalReported", {}, now});
    };
    // Each step delivers an event and, once kLag are owed, hears the oldest
    // relay: the owed queue holds kLag entries however long the run.
    for (int i = 0; i < events; ++i) {
        now += 1us;
        deliver();
        if (i >= kLag) hear();
        model->settle(now);
    }
    for (int i = 0; i < std::min(events, kLag); ++i) {
        now += 1us;
        hear();
        model->settle(now);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::size_t heapAfter = liveHeap();
    Figures figures;
    figures.nsPerStep = std::chrono::duration<double, std::nano>(elapsed).count() / events;
    figures.retainedBytesPerStep =
        heapAfter > heapBefore ? static_cast<double>(heapAfter - heapBefore) / events : 0.0;
    figures.clean = !model->finding();
    benchmark::DoNotOptimize(model);
    return figures;
}

std::map<int, Figures>& measured() {
    static std::map<int, Figures> values;
    return values;
}

void BM_Judge(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    Figures best;
    bool first = true;
    for (auto _ : state) {
        Figures figures = judgeRun(events);
        if (!figures.clean) state.SkipWithError("the model flagged the synthetic run");
        if (first || figures.nsPerStep < best.nsPerStep) best = figures;
        first = false;
    }
    state.counters["ns_per_step"] = best.nsPerStep;
    state.counters["retained_B_per_step"] = best.retainedBytesPerStep;
    measured()[static_cast<int>(state.range(0))] = best;
    if (measured().count(1000) && measured().count(100000)) {
        // The 1k-step run is the baseline: flat cost means a ratio of about 1.
        report("judge_flat", measured()[100000].nsPerStep, measured()[1000].nsPerStep);
        report("judge_memory", measured()[100000].retainedBytesPerStep);
    }
}

}  // namespace

void registerJudgeBenchmarks() {
    for (int steps : {1000, 10000, 100000}) {
        benchmark::RegisterBenchmark("Judge", BM_Judge)
            ->Arg(steps)
            ->Iterations(iterations(steps >= 100000 ? 3 : 10))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace bench
