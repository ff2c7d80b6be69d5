#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>

#include "Echo.h"
#include "Reports.h"

namespace sim::host {

namespace {

using sim::scenario::ExpectationResult;
using sim::scenario::PlannedExpectation;

// Three decimals, with a negative value shown as zero: 2.5 gives "2.500", -1 gives "0.000".
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value < 0 ? 0.0 : value);
    return text;
}

// The leading space lets calls be joined straight after an element's name or after each other.
std::string attribute(const std::string& name, const std::string& value) {
    return " " + name + "=\"" + xmlText(value) + "\"";
}

// The scenario's path as its suite is named: relative to the working
// directory when the file is inside it, however it was typed
// ("s/fail.scn", "./s/fail.scn" and "/abs/s/fail.scn" alike), else
// absolute; normalized either way.
std::string suitePath(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec).lexically_normal();
    if (ec) return file;
    const fs::path here = fs::current_path(ec);
    if (!ec) {
        const fs::path relative = absolute.lexically_relative(here);
        if (!relative.empty() && *relative.begin() != ".." && relative != ".") return relative.string();
    }
    return absolute.string();
}

// A CI system reads the dots of a class name as packages: the suite's path
// without ".scn", its folders as packages ("scenarios/power-cycle.scn" ->
// "scenarios.power-cycle"); a dot or another odd character within a name is
// "_".
std::string className(const std::string& path) {
    std::string name;
    const std::filesystem::path p(path);
    for (auto part = p.begin(); part != p.end(); ++part) {
        if (*part == "/" || part->empty()) continue;
        std::string piece = std::next(part) == p.end() ? p.stem().string() : part->string();
        for (char& c : piece) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
        }
        if (piece.empty()) continue;
        name += (name.empty() ? "" : ".") + piece;
    }
    return name.empty() ? "scenario" : name;
}

std::string hostName() {
    char name[256] = {};
    // The last byte stays zero, so a name cut off by gethostname still ends properly.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

// The expectation's text names its test, so that a line added above it does
// not rename it in a CI system's history; the second of two that read the same
// is "(2)", and so on.
std::vector<std::string> testNames(const std::vector<PlannedExpectation>& planned) {
    std::map<std::string, int> total, seen;
    for (const auto& p : planned) ++total[p.display];
    std::vector<std::string> names;
    for (const auto& p : planned) {
        // Counts this text's occurrences in plan order: A, B, A become "A", "B" and "A (2)".
        int ordinal = ++seen[p.display];
        names.push_back(total[p.display] > 1 && ordinal > 1 ? p.display + " (" + std::to_string(ordinal) + ")"
                                                            : p.display);
    }
    return names;
}

// The timeline as it was printed, for the suite's standard output; each line
// escaped on its own.
std::string timelineText(const RunRecord& run) {
    std::string text;
    char time[32];
    for (const auto& entry : run.entries()) {
        std::snprintf(time, sizeof time, "%7.3fs", entry.at);
        std::string side = entry.side;
        // Pads short sides so that the arrows line up; a longer one is kept whole, as resize would
        // cut it.
        if (side.size() < 10) side.resize(10, ' ');
        text += xmlText(std::string(time) + "  " + side + "  " + entry.arrow +
                        (entry.text.empty() ? "" : " " + entry.text)) +
                "\n";
    }
    return text + xmlText(run.summary()) + "\n";
}

std::string property(const std::string& name, const std::string& value) {
    return "      <property" + attribute("name", name) + attribute("value", value) + "/>\n";
}

// Used for a single suite and for the sum over all of them, which suite adds to by reference.
struct Counts {
    int tests = 0, failures = 0, errors = 0, skipped = 0;
    double time = 0;
};

std::string suite(const RunRecord& run, int id, Counts& all) {
    const auto facts = run.facts();
    const auto results = run.results();
    auto planned = run.planned();
    // A result the plan does not hold (the shell, a host without the plan)
    // is still reported.
    for (const auto& r : results) {
        bool known = std::any_of(planned.begin(), planned.end(),
                                 [&](const PlannedExpectation& p) { return p.line == r.line; });
        if (!known) planned.push_back({r.line, r.display, r.client});
    }
    const auto names = testNames(planned);
    const std::string path = suitePath(run.file());
    const std::string classname = className(path);
    Counts counts;
    std::string cases;
    bool expectationFailed = false;
    for (size_t i = 0; i < planned.size(); ++i) {
        const ExpectationResult* result = nullptr;
        for (const auto& r : results) {
            if (r.line == planned[i].line) result = &r;
        }
        ++counts.tests;
        cases += "    <testcase" + attribute("name", names[i]) + attribute("classname", classname) +
                 attribute("time", seconds(result ? result->realSeconds : 0)) + ">\n";
        // Where the expectation stands. The junit-4 schema that Jenkins
        // checks allows no attribute for it (as file and line): the case's
        // output carries it, "FILE:LINE".
        const std::string location =
            "      <system-out>" + xmlText(path + ":" + std::to_string(planned[i].line)) + "</system-out>\n";
        if (!result) {
            ++counts.skipped;
            std::string why = run.status() == 2
                                  ? "not run: " + run.summary()
                                  : "not reached: the run ended before it (" + run.summary() + ")";
            // The reason is the element's text: junit-4 gives it no message.
            cases += "      <skipped>" + xmlText(why) + "</skipped>\n" + location + "    </testcase>\n";
            continue;
        }
        if (result->held) {
            cases += location + "    </testcase>\n";
            continue;
        }
        ++counts.failures;
        expectationFailed = true;
        std::string body = xmlText(result->failure) + "\n";
        for (const auto& line : sim::scenario::failureDetails(*result)) body += xmlText(line) + "\n";
        cases += "      <failure" + attribute("message", result->failure) + attribute("type", "expectation") +
                 ">" + body + "</failure>\n" + location + "    </testcase>\n";
    }
    // A run that failed without a failed expectation (a bad scenario, the
    // host, the module's closing phases, a broken promise) is an error of
    // the run itself.
    if (run.status() != 0 && !expectationFailed) {
        ++counts.errors;
        ++counts.tests;
        cases += "    <testcase" + attribute("name", "run") + attribute("classname", classname) +
                 attribute("time", seconds(facts.realSeconds)) + ">\n      <error" +
                 attribute("message", run.summary()) + attribute("type", "run") + "/>\n    </testcase>\n";
    }
    counts.time = facts.realSeconds;
    std::string properties =
        "    <properties>\n" + property("seed", facts.seed ? std::to_string(*facts.seed) : "none") +
        property("clock", facts.clock) + property("time-scale", seconds(facts.timeScale)) +
        property("scenario-time", seconds(run.seconds())) + property("version", facts.version) +
        property("settings", facts.settings) + property("replay", facts.replay) + "    </properties>\n";
    all.tests += counts.tests;
    all.failures += counts.failures;
    all.errors += counts.errors;
    all.skipped += counts.skipped;
    all.time += counts.time;
    return "  <testsuite" + attribute("name", path) + attribute("tests", std::to_string(counts.tests)) +
           attribute("failures", std::to_string(counts.failures)) +
           attribute("errors", std::to_string(counts.errors)) +
           attribute("skipped", std::to_string(counts.skipped)) + attribute("time", seconds(counts.time)) +
           attribute("timestamp", facts.started.empty() ? "1970-01-01T00:00:00" : facts.started) +
           attribute("hostname", hostName()) + attribute("id", std::to_string(id)) + ">\n" + properties +
           cases + "    <system-out>" + timelineText(run) + "</system-out>\n  </testsuite>\n";
}

}  // namespace

std::string junitReport(const std::vector<const RunRecord*>& runs) {
    Counts all;
    std::string suites;
    int id = 0;
    for (const RunRecord* run : runs) suites += suite(*run, id++, all);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + attribute("name", "epc-host") +
           attribute("tests", std::to_string(all.tests)) +
           attribute("failures", std::to_string(all.failures)) +
           attribute("errors", std::to_string(all.errors)) + attribute("time", seconds(all.time)) + ">\n" +
           suites + "</testsuites>\n";
}

std::string xmlText(const std::string& text) {
    std::string out;
    // Each character is replaced once, on its way to a new string, so the ampersand of an entity
    // just written is not escaped again. Both kinds of quotes are covered, so the result fits
    // attributes as well as element text.
    for (char c : sim::scenario::echoed(text, std::string::npos)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace sim::host
