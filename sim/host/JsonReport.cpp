#include <nlohmann/json.hpp>

#include "Reports.h"

namespace sim::host {

namespace {

nlohmann::json entryJson(const sim::scenario::TimelineEntry& entry) {
    nlohmann::json json = {
        {"at", entry.at}, {"side", entry.side}, {"arrow", entry.arrow}, {"text", entry.text}};
    if (entry.client) {
        json["event"] = entry.event;
        json["args"] = entry.args;
    }
    return json;
}

nlohmann::json resultJson(const sim::scenario::ExpectationResult& result) {
    nlohmann::json json = {{"line", result.line},
                           {"expectation", result.display},
                           {"client", sim::scenario::toString(result.client)},
                           {"held", result.held},
                           {"opened", result.opened},
                           {"at", result.at}};
    if (!result.held) {
        json["failure"] = result.failure;
        nlohmann::json received = nlohmann::json::array();
        for (const auto& seen : result.recent) received.push_back({{"at", seen.at}, {"event", seen.text}});
        json["received"] = received;
    }
    return json;
}

}  // namespace

std::string jsonReport(const std::vector<const RunRecord*>& runs) {
    nlohmann::json scenarios = nlohmann::json::array();
    int worst = 0;
    for (const RunRecord* run : runs) {
        nlohmann::json timeline = nlohmann::json::array();
        for (const auto& entry : run->entries()) timeline.push_back(entryJson(entry));
        nlohmann::json expectations = nlohmann::json::array();
        for (const auto& result : run->results()) expectations.push_back(resultJson(result));
        scenarios.push_back({{"file", run->file()},
                             {"status", run->status()},
                             {"passed", run->status() == 0},
                             {"summary", run->summary()},
                             {"seconds", run->seconds()},
                             {"timeline", timeline},
                             {"expectations", expectations}});
        worst = std::max(worst, run->status());
    }
    nlohmann::json report = {{"tool", "epc-host"}, {"status", worst}, {"scenarios", scenarios}};
    // Texts from the module or a scenario may hold bytes that are not UTF-8:
    // they are replaced, not a reason to lose the report.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace sim::host
