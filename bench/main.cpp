// epc-bench: the project's benchmarks side by side with their baselines, then
// one table of the results. --smoke runs each benchmark once, briefly.

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <vector>

#include "benches.h"
#include "dml/dus_testing.h"
#include "table.h"

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            bench::setSmoke(true);
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    // Trace level 1, as in the field; nothing is written.
    dml::testing::control::setTraceLevel(1);
    dml::testing::control::outputToNothing();

    bench::registerEventBenchmarks();
    bench::registerBootromBenchmarks();
    bench::registerTokenBenchmarks();
    bench::registerLifecycleBenchmarks();
    bench::registerIdleBenchmarks();
    bench::registerExploreBenchmarks();
    bench::registerJudgeBenchmarks();
    bench::registerExploreJobsBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::printTable(std::cout);
    return 0;
}
