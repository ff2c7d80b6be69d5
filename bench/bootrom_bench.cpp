// The boot-ROM console classifier (Bootrom::parse) against its plain form:
// the 13 patterns compiled once with Boost.Regex and matched in order on every
// line. Three corpora: ordinary console lines (with and without a source tag),
// a matching line of every type, and 10 KB lines as a console fills them. Each benchmark checks that
// both give the same messages before it measures.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benches.h"
#include "bootrom.h"
#include "bootromreference.h"
#include "table.h"

namespace bench {
namespace {

using zarn::dvcprx::tuif::Bootrom;
using zarn::dvcprx::tuif::reference::parseWithEveryPattern;

const std::vector<std::string>& ordinaryLines() {
    static const std::vector<std::string> lines = {
        "Engine controller boot, build 2317",
        "RAM check 0x00000000-0x01ffffff passed",
        "fuser temperature 182C, target 185C",
        "sensor PS12: paper present",
        "DLM,Checking flash sector 12",
        "DLM,Erase done",
        "EXT,Download complete, 1048576 bytes",
        "EXT,DEEPSLEEP PENDING",
        "DLM,-- Mode switch --",
        "EXT,+ power rail 3V3 ok",
        "DLM,<< heartbeat >>",
        "EXT,[MAIN/boot] no such file",
    };
    return lines;
}

// Lines of 10 KB as a console fills them (tag, long runs of ordinary text and
// digits, with and without a near miss of each pattern), drawn once.
const std::vector<std::string>& longLines() {
    static const std::vector<std::string> lines = zarn::dvcprx::tuif::reference::consoleLongLines(20261225);
    return lines;
}

void check(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (Bootrom::parse(line) != parseWithEveryPattern(line)) {
            std::fprintf(stderr, "epc-bench: the classifier differs from its plain form on \"%.60s\"\n",
                         line.c_str());
            std::abort();
        }
    }
}

template <class Parse>
double nsPerLine(const std::vector<std::string>& lines, int rounds, Parse&& parse) {
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (const std::string& line : lines) benchmark::DoNotOptimize(parse(line));
    }
    auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return elapsed / (static_cast<double>(rounds) * lines.size());
}

// The lowest ratio of a single line of the corpus, each line timed alone: what
// the row's ratio over all lines does not show.
double worstLineRatio(const std::vector<std::string>& lines, int rounds) {
    double worst = 0;
    for (const std::string& line : lines) {
        const std::vector<std::string> one{line};
        double p = nsPerLine(one, rounds, [](const std::string& l) { return Bootrom::parse(l); });
        double b = nsPerLine(one, rounds, [](const std::string& l) { return parseWithEveryPattern(l); });
        double ratio = b / p;
        if (worst == 0 || ratio < worst) worst = ratio;
    }
    return worst;
}

void classify(benchmark::State& state, const char* id, const std::vector<std::string>& lines, int rounds) {
    check(lines);
    if (smoke()) rounds = 1;
    const double worst = worstLineRatio(lines, rounds);
    std::vector<double> project;
    std::vector<double> baseline;
    for (auto _ : state) {
        project.push_back(
            nsPerLine(lines, rounds, [](const std::string& line) { return Bootrom::parse(line); }));
        baseline.push_back(
            nsPerLine(lines, rounds, [](const std::string& line) { return parseWithEveryPattern(line); }));
    }
    std::sort(project.begin(), project.end());
    std::sort(baseline.begin(), baseline.end());
    double p = project[project.size() / 2];
    double b = baseline[baseline.size() / 2];
    state.counters["project_ns_per_line"] = p;
    state.counters["boost_ns_per_line"] = b;
    state.counters["worst_line_ratio"] = worst;
    report(id, p, b);
}

}  // namespace

void registerBootromBenchmarks() {
    benchmark::RegisterBenchmark("Bootrom/Ordinary", [](benchmark::State& s) {
        classify(s, "bootrom_ordinary", ordinaryLines(), 2000);
    })->Iterations(iterations(9));
    benchmark::RegisterBenchmark("Bootrom/Matching", [](benchmark::State& s) {
        classify(s, "bootrom_matching", zarn::dvcprx::tuif::reference::matchingLines(), 1000);
    })->Iterations(iterations(9));
    benchmark::RegisterBenchmark("Bootrom/Long10KB", [](benchmark::State& s) {
        classify(s, "bootrom_long", longLines(), 10);
    })->Iterations(iterations(9));
}

}  // namespace bench
