/*
 * Loads a scenario in two steps, a read with a size limit and then the parse, and turns a failed
 * read or a file without commands into a ScenarioFileError. The parser's own ScenarioError passes
 * through unchanged. The other two functions stand apart from loading: one scans a parsed
 * scenario, the other builds header text.
 */
#include "ScenarioFile.h"

#include "Echo.h"
#include "InputFile.h"
#include "Parser.h"

namespace sim::host {

namespace {

// Far beyond any scenario a person writes; a bigger file is not a scenario.
constexpr off_t kMaxScenarioBytes = 16 * 1024 * 1024;

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw ScenarioFileError(sim::scenario::echoed(path) + ": cannot read the scenario: " + why);
}

}  // namespace

sim::scenario::Scenario loadScenarioFile(const std::string& path) {
    std::string why;
    auto text = readInputFile(path, kMaxScenarioBytes, "16 MiB", why);
    if (!text) fail(path, why);
    auto scenario = sim::scenario::parseScenario(*text, path);
    if (scenario.commands.empty()) {
        throw ScenarioFileError(sim::scenario::echoed(path) + ": the scenario is empty: it has no command");
    }
    return scenario;
}

// Stops at the first expectation of either kind; a scenario without commands gives true.
bool checksNothing(const sim::scenario::Scenario& scenario) {
    for (const auto& command : scenario.commands) {
        if (std::holds_alternative<sim::scenario::Expect>(command.action) ||
            std::holds_alternative<sim::scenario::ExpectNo>(command.action)) {
            return false;
        }
    }
    return true;
}

std::string seedHeader(std::uint64_t seed, const std::string& file) {
    return "# seed: " + std::to_string(seed) + "\n# Replay: epc-host run " + file + "\n";
}

}  // namespace sim::host
