// The explorer's workers: `epc-host explore --jobs N` against one worker, in
// the same run, each repetition timing one worker and then N on as many runs
// per worker. A worker is a process of its own, so that the figure is that of
// the command as CI runs it.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "benches.h"
#include "table.h"

namespace bench {
namespace {

const int kWorkers[] = {2, 4, 8};

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs per second of one exploration of `runs` 100-step seeds by `jobs` workers.
double runsPerSecond(int jobs, int runs, const std::filesystem::path& out) {
    const std::string command =
        quoted(EPC_HOST_PATH) + " explore --quiet --seed 1 --runs " + std::to_string(runs) +
        " --steps 100 --jobs " + std::to_string(jobs) + " --module " + quoted(EPC_PLUGIN_PATH) +
        " --settings " + quoted(EPC_SETTINGS_PATH) + " --out " + quoted(out.string()) + " >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A violation costs its shrinking, which is no figure of the runs; nor is
    // any other failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "explore --jobs %d: exit status %d, no figure\n", jobs, status);
        return 0;
    }
    return runs / seconds;
}

void BM_ExploreJobs(benchmark::State& state) {
    // About a second and a half of runs per worker, so that the start of
    // the workers and of their first run weighs little.
    const int perWorker = smoke() ? 2 : 1000;
    const int repetitions = smoke() ? 1 : 5;
    const auto out =
        std::filesystem::temp_directory_path() / ("epc-bench-jobs-" + std::to_string(::getpid()));
    std::map<int, std::vector<double>> ratios;
    for (auto _ : state) {
        for (int r = 0; r < repetitions; ++r) {
            for (int jobs : kWorkers) {
                const double one = runsPerSecond(1, perWorker, out);
                const double many = runsPerSecond(jobs, perWorker * jobs, out);
                ratios[jobs].push_back(one > 0 ? many / (jobs * one) : 0);
            }
        }
    }
    std::filesystem::remove_all(out);
    for (auto& [jobs, values] : ratios) {
        std::sort(values.begin(), values.end());
        const double median = values[values.size() / 2];
        state.counters["min_" + std::to_string(jobs)] = values.front();
        state.counters["median_" + std::to_string(jobs)] = median;
        std::printf(
            "explore --jobs %d: runs per second / (%d x one worker's): min %.2f, median %.2f of %zu\n", jobs,
            jobs, values.front(), median, values.size());
        // The baseline is the goal: 0.8 of N workers' worth.
        report("explore_jobs_" + std::to_string(jobs), median, 0.8);
    }
}

}  // namespace

void registerExploreJobsBenchmarks() {
    benchmark::RegisterBenchmark("ExploreJobs", BM_ExploreJobs)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
}

}  // namespace bench
