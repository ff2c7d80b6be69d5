// The YS_POWER event from the TUIF library's eventNotify to the printer-state
// client's onPowerStateChanged.
//
// The module's share: on an executor that runs every item on the calling
// thread, the module's CPU per event and its allocations against a minimal
// hand-written relay that does the same work through the same two posts
// (decode the 4 bytes, map the level, post twice, call the client).
//
// The real active objects: the module on its own threads against the same
// relay over two Boost.Asio io_contexts, each run by a thread of its own:
// back-to-back latency, latency when idle (one event every 5 ms), throughput
// in bursts, and the allocations per event.

#include <time.h>

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>
//
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "allocations.h"
#include "benches.h"
#include "rig.h"
#include "table.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The PowerLev of the 4-byte YS_POWER payload mapped to the engine power
// state (TuifDeviceState), and that state to the printer power value, as the
// module does; -1 for a level that reaches no client.
int deviceStateOf(uint16_t powerLev) {
    static constexpr int kStates[] = {2, 0, 1, 3};
    return powerLev < 4 ? kStates[powerLev] : -1;
}
int32_t printerPowerOfState(int state) {
    static constexpr int32_t kPower[] = {1, 1, 3, 4};
    return kPower[state];
}
// The words are read into the relay's own vector, whose capacity serves every
// event after the first, as the module's factory does.
int decode(const zarn::iface::tuifi::IEvent& event, std::vector<uint32_t>& words) {
    uint32_t byteCount = 0;
    event.getData(words, byteCount);
    if (byteCount < 2 || words.empty()) return -1;
    return deviceStateOf(static_cast<uint16_t>(words[0] & 0xffff));
}

// The limit of the module's share: the same work through the same two posts.
class MinimalRelay : public zarn::iface::tuifi::IEventClient {
  public:
    MinimalRelay(zarn::iface::ao::IObjectFactory& factory, zarn::dvcprx::epc_tavik::IPrinterState& printer)
        : mFirst(factory.createObject("Relay Tuif")),
          mSecond(factory.createObject("Relay Protocols")),
          mPrinter(printer) {}

    // As the library calls it, like the module's event client.
    void eventNotify(std::shared_ptr<zarn::iface::tuifi::IEvent> event) override {
        int state = decode(*event, mWords);
        if (state < 0) return;
        mFirst->post([this, state] {
            mSecond->post([this, state] { mPrinter.onPowerStateChanged(printerPowerOfState(state)); });
        });
    }

  private:
    std::shared_ptr<zarn::iface::ao::IActiveObject> mFirst;
    std::shared_ptr<zarn::iface::ao::IActiveObject> mSecond;
    zarn::dvcprx::epc_tavik::IPrinterState& mPrinter;
    std::vector<uint32_t> mWords;  // touched only by the thread that delivers events
};

// The same relay over two io_contexts, each run by one thread.
class AsioRelay : public zarn::iface::tuifi::IEventClient {
  public:
    explicit AsioRelay(zarn::dvcprx::epc_tavik::IPrinterState& printer)
        : mFirstWork(boost::asio::make_work_guard(mFirst)),
          mSecondWork(boost::asio::make_work_guard(mSecond)),
          mFirstThread([this] { mFirst.run(); }),
          mSecondThread([this] { mSecond.run(); }),
          mPrinter(printer) {}
    ~AsioRelay() {
        mFirstWork.reset();
        mSecondWork.reset();
        mFirst.stop();
        mSecond.stop();
        mFirstThread.join();
        mSecondThread.join();
    }

    void eventNotify(std::shared_ptr<zarn::iface::tuifi::IEvent> event) override {
        int state = decode(*event, mWords);
        if (state < 0) return;
        boost::asio::post(mFirst, [this, state] {
            boost::asio::post(mSecond,
                              [this, state] { mPrinter.onPowerStateChanged(printerPowerOfState(state)); });
        });
    }

  private:
    boost::asio::io_context mFirst;
    boost::asio::io_context mSecond;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mFirstWork;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mSecondWork;
    std::thread mFirstThread;
    std::thread mSecondThread;
    zarn::dvcprx::epc_tavik::IPrinterState& mPrinter;
    std::vector<uint32_t> mWords;  // touched only by the thread that delivers events
};

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "epc-bench: %s\n", what);
        std::abort();
    }
}

// --- The module's share, on the inline executor ---

void BM_ShareCpu(benchmark::State& state) {
    ModuleRig rig(ModuleRig::Threads::Inline);
    CountingPrinter relayPrinter;
    MinimalRelay relay(rig.executor(), relayPrinter);
    zarn::iface::tuifi::IEventClient& relayClient = relay;
    auto event = powerEvent(3);
    const int batch = smoke() ? 1 : 2000;
    std::vector<double> project;
    std::vector<double> baseline;
    for (auto _ : state) {
        double start = threadCpuNs();
        for (int i = 0; i < batch; ++i) {
            rig.deliver(event);
            rig.drain();
        }
        project.push_back((threadCpuNs() - start) / batch);
        start = threadCpuNs();
        for (int i = 0; i < batch; ++i) {
            relayClient.eventNotify(event);
            rig.drain();
        }
        baseline.push_back((threadCpuNs() - start) / batch);
    }
    check(rig.printer().count() == relayPrinter.count(), "the module and the relay did not deliver alike");
    check(rig.printer().lastPower() == 4 && relayPrinter.lastPower() == 4, "wrong printer power value");
    state.counters["project_ns"] = median(project);
    state.counters["relay_ns"] = median(baseline);
    report("share_cpu", median(project), median(baseline));
}

void BM_ShareAllocations(benchmark::State& state) {
    ModuleRig rig(ModuleRig::Threads::Inline);
    CountingPrinter relayPrinter;
    MinimalRelay relay(rig.executor(), relayPrinter);
    zarn::iface::tuifi::IEventClient& relayClient = relay;
    auto event = powerEvent(0);
    const int events = smoke() ? 10 : 10000;
    // The counter must see the module's own allocations for a 0 to mean
    // anything: classifying a console line allocates its message list.
    auto console = consoleEvent("DLM,+++ REBOOT +++");
    std::uint64_t seenBefore = allocationCount();
    rig.deliverConsole(console);
    rig.drain();
    check(allocationCount() > seenBefore, "the allocation counter does not see the module's allocations");
    double project = 0;
    double baseline = 0;
    for (auto _ : state) {
        // Warm: the queue's storage is in place.
        for (int i = 0; i < 100; ++i) {
            rig.deliver(event);
            rig.drain();
            relayClient.eventNotify(event);
            rig.drain();
        }
        std::uint64_t before = allocationCount();
        for (int i = 0; i < events; ++i) {
            rig.deliver(event);
            rig.drain();
        }
        project = static_cast<double>(allocationCount() - before) / events;
        before = allocationCount();
        for (int i = 0; i < events; ++i) {
            relayClient.eventNotify(event);
            rig.drain();
        }
        baseline = static_cast<double>(allocationCount() - before) / events;
    }
    check(rig.printer().lastPower() == 3, "wrong printer power value");
    state.counters["project_allocs"] = project;
    state.counters["relay_allocs"] = baseline;
    report("share_allocs", project, baseline);
}

// --- The real active objects against Asio ---

// One event and the wait for its arrival at the client; the latency in us.
template <class Deliver>
double roundTrip(CountingPrinter& printer, Deliver&& deliver) {
    std::uint64_t seen = printer.count();
    auto start = Clock::now();
    deliver();
    printer.waitBeyond(seen);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct RealPair {
    RealPair() : rig(ModuleRig::Threads::Real), asio(asioPrinter) {}
    ModuleRig rig;
    CountingPrinter asioPrinter;
    AsioRelay asio;
    zarn::iface::tuifi::IEventClient& asioClient = asio;
    std::shared_ptr<zarn::iface::tuifi::IEvent> event = powerEvent(3);

    double moduleTrip() {
        return roundTrip(rig.printer(), [this] { rig.deliver(event); });
    }
    double asioTrip() {
        return roundTrip(asioPrinter, [this] { asioClient.eventNotify(event); });
    }
};

void BM_BackToBack(benchmark::State& state) {
    RealPair pair;
    const int chunk = smoke() ? 1 : 500;
    std::vector<double> project;
    std::vector<double> baseline;
    for (auto _ : state) {
        for (int i = 0; i < chunk; ++i) project.push_back(pair.moduleTrip());
        for (int i = 0; i < chunk; ++i) baseline.push_back(pair.asioTrip());
    }
    state.counters["project_p50_us"] = median(project);
    state.counters["asio_p50_us"] = median(baseline);
    report("ao_b2b", median(project), median(baseline));
}

void BM_Idle(benchmark::State& state) {
    RealPair pair;
    CountingPrinter relayPrinter;
    MinimalRelay relay(*zarn::iface::ao::IObjectFactory::GetObjectFactory(), relayPrinter);
    zarn::iface::tuifi::IEventClient& relayClient = relay;
    const auto gap = std::chrono::milliseconds(5);
    std::vector<double> project;
    std::vector<double> baseline;
    std::vector<double> relayOnObjects;
    for (auto _ : state) {
        std::this_thread::sleep_for(gap);
        project.push_back(pair.moduleTrip());
        std::this_thread::sleep_for(gap);
        baseline.push_back(pair.asioTrip());
        std::this_thread::sleep_for(gap);
        relayOnObjects.push_back(roundTrip(relayPrinter, [&] { relayClient.eventNotify(pair.event); }));
    }
    state.counters["relay_on_objects_p50_us"] = median(relayOnObjects);
    state.counters["project_p50_us"] = median(project);
    state.counters["asio_p50_us"] = median(baseline);
    report("ao_idle", median(project), median(baseline));
}

// A burst of events posted as fast as the caller can, until the last one
// arrives; events per second in millions.
template <class Deliver>
double burst(CountingPrinter& printer, int events, Deliver&& deliver) {
    std::uint64_t target = printer.count() + static_cast<std::uint64_t>(events);
    auto start = Clock::now();
    for (int i = 0; i < events; ++i) deliver();
    while (printer.count() < target) std::this_thread::yield();
    return events / std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_Throughput(benchmark::State& state) {
    RealPair pair;
    CountingPrinter relayPrinter;
    MinimalRelay relay(*zarn::iface::ao::IObjectFactory::GetObjectFactory(), relayPrinter);
    zarn::iface::tuifi::IEventClient& relayClient = relay;
    const int events = smoke() ? 10 : 100000;
    std::vector<double> project;
    std::vector<double> baseline;
    std::vector<double> relayOnObjects;
    for (auto _ : state) {
        project.push_back(burst(pair.rig.printer(), events, [&pair] { pair.rig.deliver(pair.event); }));
        baseline.push_back(
            burst(pair.asioPrinter, events, [&pair] { pair.asioClient.eventNotify(pair.event); }));
        relayOnObjects.push_back(burst(relayPrinter, events, [&] { relayClient.eventNotify(pair.event); }));
    }
    state.counters["relay_on_objects_M_per_s"] = median(relayOnObjects);
    state.counters["project_M_per_s"] = median(project);
    state.counters["asio_M_per_s"] = median(baseline);
    report("ao_throughput", median(project), median(baseline));
}

void BM_RealAllocations(benchmark::State& state) {
    RealPair pair;
    const int events = smoke() ? 10 : 5000;
    double project = 0;
    double baseline = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            pair.moduleTrip();
            pair.asioTrip();
        }
        std::uint64_t before = allocationCount();
        for (int i = 0; i < events; ++i) pair.moduleTrip();
        project = static_cast<double>(allocationCount() - before) / events;
        before = allocationCount();
        for (int i = 0; i < events; ++i) pair.asioTrip();
        baseline = static_cast<double>(allocationCount() - before) / events;
    }
    state.counters["project_allocs"] = project;
    state.counters["asio_allocs"] = baseline;
    report("share_allocs_real", project, baseline);
}

}  // namespace

int iterations(int normal) {
    return smoke() ? 1 : normal;
}

void registerEventBenchmarks() {
    benchmark::RegisterBenchmark("YsPower/ShareCpu/InlineExecutor", BM_ShareCpu)->Iterations(iterations(25));
    benchmark::RegisterBenchmark("YsPower/ShareAllocations/InlineExecutor", BM_ShareAllocations)
        ->Iterations(1);
    benchmark::RegisterBenchmark("YsPower/RealObjects/BackToBack", BM_BackToBack)
        ->Iterations(iterations(40))
        ->UseRealTime();
    benchmark::RegisterBenchmark("YsPower/RealObjects/Idle5ms", BM_Idle)
        ->Iterations(iterations(200))
        ->UseRealTime();
    benchmark::RegisterBenchmark("YsPower/RealObjects/Burst100k", BM_Throughput)
        ->Iterations(iterations(7))
        ->UseRealTime();
    benchmark::RegisterBenchmark("YsPower/RealObjects/Allocations", BM_RealAllocations)
        ->Iterations(1)
        ->UseRealTime();
}

}  // namespace bench
