#pragma once

// Registration of each group of benchmarks, after the command line is read.

namespace bench {

void registerEventBenchmarks();
void registerBootromBenchmarks();
void registerTokenBenchmarks();
void registerLifecycleBenchmarks();
void registerIdleBenchmarks();
void registerExploreBenchmarks();
void registerJudgeBenchmarks();
void registerExploreJobsBenchmarks();

// Iterations of a benchmark: one in the smoke run.
int iterations(int normal);

}  // namespace bench
