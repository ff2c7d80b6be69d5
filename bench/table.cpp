/*
 * Collects pairs of figures, one for the project and one for its baseline, and renders them as a
 * Markdown table with a verdict per row. Benchmarks hand their figures to report, which keeps them
 * by id in a process-wide map; printTable later walks the fixed row list, looks each id up and
 * judges it by the row's kind and threshold. The ids are therefore the only link between a
 * benchmark and its row, and printing has to follow the runs. Neither the map nor the smoke flag
 * is locked, so calls must not overlap between threads.
 */
#include "table.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace bench {
namespace {

// Set by main while it parses the arguments, before the benchmarks are registered and run, since
// code such as the idle benchmark picks its durations by it.
bool gSmoke = false;

// The kind selects the branch in printTable that computes the ratio and the verdict. A new kind
// needs a case there: without one its ratio and verdict stay blank, and a blank verdict counts as
// met.
enum class Kind {
    Time,     // lower is better: ratio = baseline / project, goal: ratio >= threshold
    Rate,     // higher is better: ratio = project / baseline, goal: ratio >= threshold
    Zero,     // the project's value must be 0; the baseline is shown for comparison
    Figure,   // kept as a figure: no baseline, no goal
    Share,    // higher is better: ratio = project / baseline, shown with no goal of its own
    AtLeast,  // the project's value must be at least the threshold
    Below     // the project's value must be below the threshold
};

// The verdict comes from kind and threshold alone; goal is text that is printed as it stands, so a
// changed limit has to be changed in both. Zero, Figure and Share rows do not read the threshold.
struct Row {
    const char* id;
    const char* measure;
    const char* unit;
    Kind kind;
    double threshold;
    const char* goal;
};

// The order here is the order of printing, whatever order the benchmarks ran in. An id must equal
// the one passed to report, as figures under an unlisted id are stored but never printed.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"share_allocs",
         "YS_POWER allocations per event, trace level 1 (module vs minimal relay, inline executor)", "",
         Kind::Zero, 0, "0"},
        {"share_allocs_real", "YS_POWER allocations per event, trace level 1 (module on real AOs vs Asio)",
         "", Kind::Zero, 0, "0"},
        {"share_cpu", "YS_POWER CPU per event, inline executor (module vs minimal relay)", "ns", Kind::Time,
         1 / 1.5, "<= 1.5x relay (ratio >= 0.67)"},
        {"ao_b2b", "YS_POWER back-to-back p50 (real AOs vs 2 io_context hops)", "us", Kind::Time, 3, ">= 3x"},
        {"ao_idle", "YS_POWER idle p50, one event per 5 ms (real AOs vs 2 io_context hops)", "us", Kind::Time,
         1, ">= 1x"},
        {"ao_throughput", "YS_POWER throughput, bursts of 100k (real AOs vs 2 io_context hops)", "M/s",
         Kind::Rate, 1.5, ">= 1.5x"},
        {"idle_wakeups", "Connected host idle: wake-ups of the module's threads", "1/s", Kind::Zero, 0, "0"},
        {"idle_cpu", "Connected host idle: CPU time of the module's threads", "ms/s", Kind::Zero, 0, "0"},
        {"bootrom_ordinary", "Boot-ROM classifier, ordinary lines (vs 13 Boost patterns in order)", "ns/line",
         Kind::Time, 5, ">= 5x"},
        {"bootrom_matching", "Boot-ROM classifier, matching lines of every type", "ns/line", Kind::Time, 5,
         ">= 5x"},
        {"bootrom_long", "Boot-ROM classifier, 10 KB lines", "ns/line", Kind::Time, 5, ">= 5x"},
        {"token", "Login token (own MD5 + RC2 vs OpenSSL)", "ns", Kind::Time, 1, ">= 1x"},
        {"lifecycle", "Lifecycle: load, register, connect, disconnect, terminate, unload", "ms", Kind::Figure,
         0, "kept (2.7 ms with the previous active objects)"},
        {"explore_100",
         "Explorer: one 100-step random scenario on the virtual clock, judged at trace level 2 (vs a 1 ms "
         "budget)",
         "ms", Kind::Time, 1, "<= 1 ms (ratio >= 1)"},
        {"explore_speedup",
         "Explorer: runs per wall second, one worker, same seeds (fibers, plug-in kept loaded vs a thread "
         "hand-off per item, a load per run, on today's host: the share of those two alone)",
         "1/s", Kind::Share, 0, "against f89873b's explorer, >= 5x: bench/explore-speed.sh"},
        {"explore_cpu", "Explorer: CPU time of wall time, one worker, fibers", "%", Kind::AtLeast, 90,
         ">= 90%"},
        {"explore_switches", "Explorer: voluntary context switches per run, fibers", "", Kind::Below, 1,
         "< 1"},
        {"explore_allocs", "Explorer: heap allocations per step (fibers vs thread hand-off)", "",
         Kind::Figure, 0, "fewer where they come from"},
        {"explore_agree", "Explorer: seeds whose findings differ between fibers and threads", "", Kind::Zero,
         0, "0"},
        {"explore_rate", "Explorer: 100-step runs per second on one core", "1/s", Kind::Figure, 0, ">= 200"},
        {"explore_jobs_2", "Explorer: --jobs 2, runs per second / 2x one worker's (median of 5)", "",
         Kind::Rate, 1, ">= 0.8"},
        {"explore_jobs_4", "Explorer: --jobs 4, runs per second / 4x one worker's (median of 5)", "",
         Kind::Rate, 1, ">= 0.8"},
        {"explore_jobs_8", "Explorer: --jobs 8, runs per second / 8x one worker's (median of 5)", "",
         Kind::Rate, 1, ">= 0.8"},
        {"explore_linear", "Explorer: cost of a step from 100 to 200 steps / from 50 to 100", "",
         Kind::Figure, 0, "about 1 (linear)"},
        {"judge_flat", "Judge: cost of a step of a 100k-step run (vs a 1k-step run)", "ns/step", Kind::Time,
         0.8, "flat (ratio >= 0.8)"},
        {"judge_memory", "Judge: heap the model keeps per step once all it was owed came, 100k steps",
         "B/step", Kind::Figure, 0, "bounded (< 16)"},
    };
    return table;
}

// Holds project first and baseline second for each id, until the process ends.
std::map<std::string, std::pair<double, double>>& reported() {
    static std::map<std::string, std::pair<double, double>> values;
    return values;
}

std::string number(double value) {
    char text[32];
    // Tested apart so that a negative zero also prints as a plain 0.
    if (value == 0) {
        std::snprintf(text, sizeof text, "0");
    } else if (std::fabs(value) >= 100) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else if (std::fabs(value) >= 10) {
        std::snprintf(text, sizeof text, "%.1f", value);
    } else {
        // Three significant digits keep small values visible: 0.66667 gives 0.667, and 0.0001
        // stays 0.0001, so a Zero row that narrowly misses does not show a 0.
        std::snprintf(text, sizeof text, "%.3g", value);
    }
    return text;
}

}  // namespace

bool smoke() {
    return gSmoke;
}

void setSmoke(bool smoke) {
    gSmoke = smoke;
}

void report(const std::string& id, double project, double baseline) {
    // Assignment replaces both figures, so a baseline from an earlier report of the same id does
    // not survive a later one that omits it.
    reported()[id] = {project, baseline};
}

bool printTable(std::ostream& out) {
    bool allMet = true;
    out << "\n| Measure | Project | Baseline | Ratio | Goal | Met |\n|---|---|---|---|---|---|\n";
    for (const Row& row : rows()) {
        auto it = reported().find(row.id);
        // A row with no report, for instance one whose benchmark was filtered out, is left out and
        // does not count as a missed goal.
        if (it == reported().end()) continue;
        auto [project, baseline] = it->second;
        std::string unit = row.unit[0] ? std::string(" ") + row.unit : "";
        std::string ratio = "";
        std::string met = "";
        std::string baselineText = number(baseline) + unit;
        switch (row.kind) {
            case Kind::Time:
            case Kind::Rate:
            case Kind::Share: {
                // Time divides by the project's figure, Rate and Share by the baseline, so that
                // divisor must not be 0. For share_cpu, a relay at 100 ns and a module at 160 ns
                // give 0.625, printed as 0.62x and below the threshold of 1 / 1.5.
                double r = row.kind == Kind::Time ? baseline / project : project / baseline;
                // Cut, not rounded, so that a ratio just short of its goal
                // does not print as the goal.
                char text[32];
                std::snprintf(text, sizeof text, "%.2fx", std::floor(r * 100) / 100);
                ratio = text;
                // The uncut ratio is compared, not the printed one: 0.669 for share_cpu prints as
                // 0.66x and still meets its threshold of 0.6667.
                met = row.kind == Kind::Share ? "-" : r >= row.threshold ? "yes" : "NO";
                break;
            }
            case Kind::Zero:
                met = project == 0 ? "yes" : "NO";
                // The idle rows are reported without a baseline, and the default 0 would look like
                // a measured one. The search is anchored at position 0, so ao_idle would not
                // match.
                if (std::string(row.id).rfind("idle_", 0) == 0) baselineText = "-";
                break;
            case Kind::Figure:
                // A baseline of 0 is taken as none given; explore_allocs, which compares two
                // modes, can still show a real one.
                if (baseline == 0) baselineText = "-";
                met = "-";
                break;
            case Kind::AtLeast:
            case Kind::Below:
                baselineText = "-";
                // AtLeast includes its limit and Below excludes it: 90 meets the goal of
                // explore_cpu, while exactly 1 misses that of explore_switches.
                met = (row.kind == Kind::AtLeast ? project >= row.threshold : project < row.threshold) ? "yes"
                                                                                                       : "NO";
                break;
        }
        // Rows marked "-" have no goal and leave the result alone.
        if (met == "NO") allMet = false;
        out << "| " << row.measure << " | " << number(project) << unit << " | " << baselineText << " | "
            << ratio << " | " << row.goal << " | " << met << " |\n";
    }
    // The note changes no verdict: a smoke run can still print NO and return false.
    if (gSmoke) out << "\n(smoke run: one iteration each, the figures mean nothing)\n";
    return allMet;
}

}  // namespace bench
