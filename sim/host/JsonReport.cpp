/*
 * Turns runs into one JSON text: jsonReport builds an object per run through scenarioJson, which
 * gathers the timeline and the expectations with the small helpers above it. Results come first,
 * in the run's order; planned expectations without a result follow as not reached, so a run cut
 * short still lists its whole plan. Nothing is kept between calls, and the text is made only at
 * the end, when the whole tree stands.
 */
#include <nlohmann/json.hpp>

#include <set>

#include "Reports.h"

namespace sim::host {

namespace {

nlohmann::json entryJson(const sim::scenario::TimelineEntry& entry) {
    // A braced list whose items are all pairs starting with a string becomes a JSON object, here
    // and in the helpers below.
    nlohmann::json json = {
        {"at", entry.at}, {"side", entry.side}, {"arrow", entry.arrow}, {"text", entry.text}};
    // Entries without a client have neither key, rather than empty ones.
    if (entry.client) {
        json["event"] = entry.event;
        json["args"] = entry.args;
    }
    return json;
}

nlohmann::json seenJson(const std::optional<sim::scenario::SeenEvent>& seen) {
    // Null rather than a missing key, so "seen" is there in each expectation.
    if (!seen) return nullptr;
    return {{"at", seen->at}, {"event", seen->text}};
}

nlohmann::json resultJson(const sim::scenario::ExpectationResult& result) {
    nlohmann::json json = {{"line", result.line},
                           {"expectation", result.display},
                           {"client", sim::scenario::toString(result.client)},
                           {"status", result.held ? "held" : "failed"},
                           {"held", result.held},
                           {"opened", result.opened},
                           {"at", result.at},
                           {"realSeconds", result.realSeconds},
                           {"seen", seenJson(result.seen)}};
    if (!result.held) {
        json["failure"] = result.failure;
        // Made an array outright: with no recent events the report shows [] and not null.
        nlohmann::json received = nlohmann::json::array();
        for (const auto& seen : result.recent) received.push_back({{"at", seen.at}, {"event", seen.text}});
        json["received"] = received;
    }
    return json;
}

// An expectation the run did not come to: it ended before, or did not start.
nlohmann::json unreachedJson(const sim::scenario::PlannedExpectation& planned, const RunRecord& run) {
    return {{"line", planned.line},
            {"expectation", planned.display},
            {"client", sim::scenario::toString(planned.client)},
            {"status", "not reached"},
            {"held", false},
            {"seen", nullptr},
            {"reason", run.summary()}};
}

nlohmann::json scenarioJson(const RunRecord& run) {
    const auto facts = run.facts();
    nlohmann::json timeline = nlohmann::json::array();
    for (const auto& entry : run.entries()) timeline.push_back(entryJson(entry));
    const auto results = run.results();
    nlohmann::json expectations = nlohmann::json::array();
    std::set<int> reported;
    for (const auto& result : results) {
        expectations.push_back(resultJson(result));
        reported.insert(result.line);
    }
    for (const auto& planned : run.planned()) {
        if (!reported.count(planned.line)) expectations.push_back(unreachedJson(planned, run));
    }
    // Stays null for a run without a seed, which keeps it apart from seed 0.
    nlohmann::json seed = nullptr;
    if (facts.seed) seed = *facts.seed;
    return {{"file", run.file()},
            {"status", run.status()},
            {"passed", run.status() == 0},
            {"summary", run.summary()},
            {"seed", seed},
            {"clock", facts.clock},
            {"timeScale", facts.timeScale},
            {"replay", facts.replay},
            {"settings", facts.settings},
            {"started", facts.started},
            {"seconds", run.seconds()},
            {"realSeconds", facts.realSeconds},
            {"timeline", timeline},
            {"expectations", expectations}};
}

}  // namespace

std::string jsonReport(const std::vector<const RunRecord*>& runs) {
    nlohmann::json scenarios = nlohmann::json::array();
    int worst = 0;
    std::string version;
    for (const RunRecord* run : runs) {
        scenarios.push_back(scenarioJson(*run));
        // The highest status stands for all: 0, 2 and 1 give 2, and no runs at all give 0.
        worst = std::max(worst, run->status());
        // The first version that is not empty is taken for the whole report.
        if (version.empty()) version = run->facts().version;
    }
    // The format is versioned: docs/report.schema.json describes version 1.
    nlohmann::json report = {{"format", "epc-host report"},
                             {"formatVersion", kJsonReportVersion},
                             {"tool", "epc-host"},
                             {"version", version},
                             {"status", worst},
                             {"scenarios", scenarios}};
    // Texts from the module or a scenario may hold bytes that are not UTF-8:
    // they are replaced, not a reason to lose the report.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace sim::host
