/*
 * Switches the seeded thread delays on and off, and turns a violation found under them into a
 * scenario file with a commented header. The finding is replayed before the file is written,
 * because its header states how many replays showed it again. The same count goes to the output
 * stream once the write succeeds; a failed write prints its error instead.
 */
#include "ChaosRuns.h"

#include <chrono>
#include <filesystem>

#include "OutputFile.h"
#include "zarn/iface/ao/Chaos.h"

namespace sim::host {

namespace {

// Long enough to let another thread's step overtake, short beside the
// module's timers at the time scale.
constexpr std::chrono::microseconds kMaxDelay{800};
constexpr double kChaosTimeScale = 100.0;
constexpr int kReplays = 5;

}  // namespace

void startChaos(std::uint64_t seed) {
    zarn::iface::ao::chaos::enable(seed, kMaxDelay);
}

void stopChaos() {
    zarn::iface::ao::chaos::disable();
}

bool judgedOnRealThreads(int invariant) {
    return invariant == 0 || invariant == 1 || invariant == 7;
}

Options chaosOptions(Options options) {
    // A scale of exactly 1.0 counts as not given and becomes 100; a given 20 stays 20.
    if (options.timeScale == 1.0) options.timeScale = kChaosTimeScale;
    return options;
}

void writeChaosFinding(const Options& options, const std::string& file, const std::string& text,
                       std::uint64_t seed, int invariant, const std::string& what,
                       const std::function<std::optional<Violation>()>& again, std::ostream& out) {
    int shown = 0;
    for (int i = 0; i < kReplays; ++i) {
        // Each replay starts the delays anew from the same seed and stops them before judging. A
        // replay that breaks another invariant does not count as showing this finding.
        startChaos(seed);
        auto violation = again();
        stopChaos();
        if (violation && violation->invariant == invariant) ++shown;
    }
    char scale[32];
    // %g gives 100 for 100.0, where std::to_string would give 100.000000. The options must be
    // those the run used, or the command replays at another scale.
    std::snprintf(scale, sizeof scale, "%g", options.timeScale);
    const std::string replay = "epc-host explore --clock real --chaos --time-scale " + std::string(scale) +
                               " --seed " + std::to_string(seed) + " --runs 1 --steps " +
                               std::to_string(options.steps);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::string error;
    const std::string header = "# Found by epc-host explore --clock real --chaos: delay seed " +
                               std::to_string(seed) + ", invariant " + std::to_string(invariant) + ": " +
                               what + "\n# Real threads: shown again in " + std::to_string(shown) + " of " +
                               std::to_string(kReplays) + " replays of its seed\n# Replay: " + replay + "\n";
    if (!writeOutputFile(file, header + text, "the scenario", error)) {
        out << "epc-host: --out: " << error << "\n";
        return;
    }
    out << "  real threads: shown again in " << shown << " of " << kReplays << " replays: " << file << "\n";
}

}  // namespace sim::host
