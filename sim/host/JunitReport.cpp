#include <cstdio>
#include <fstream>

#include "Echo.h"
#include "Reports.h"

namespace sim::host {

namespace {

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value < 0 ? 0.0 : value);
    return text;
}

std::string suiteName(const std::string& file) {
    auto slash = file.find_last_of('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

}  // namespace

std::string junitReport(const std::vector<const RunRecord*>& runs) {
    std::string suites;
    int allTests = 0, allFailures = 0, allErrors = 0;
    double allTime = 0;
    for (const RunRecord* run : runs) {
        auto results = run->results();
        std::string cases;
        int failures = 0, errors = 0;
        bool expectationFailed = false;
        const std::string classname = xmlText(suiteName(run->file()));
        for (const auto& result : results) {
            cases += "    <testcase classname=\"" + classname + "\" name=\"" +
                     xmlText("line " + std::to_string(result.line) + ": " + result.display) + "\" time=\"" +
                     seconds(result.at - result.opened) + "\"";
            if (result.held) {
                cases += "/>\n";
                continue;
            }
            ++failures;
            expectationFailed = true;
            std::string body = xmlText(result.failure) + "\n";
            for (const auto& line : sim::scenario::failureDetails(result)) body += xmlText(line) + "\n";
            cases += ">\n      <failure message=\"" + xmlText(result.failure) + "\" type=\"expectation\">" +
                     body + "</failure>\n    </testcase>\n";
        }
        int tests = static_cast<int>(results.size());
        // A run that failed without a failed expectation (a bad scenario, the
        // host, the module's closing phases) is an error of the run itself.
        if (run->status() != 0 && !expectationFailed) {
            ++errors;
            ++tests;
            cases += "    <testcase classname=\"" + classname + "\" name=\"run\" time=\"" +
                     seconds(run->seconds()) + "\">\n      <error message=\"" + xmlText(run->summary()) +
                     "\" type=\"run\"/>\n    </testcase>\n";
        }
        suites += "  <testsuite name=\"" + xmlText(run->file()) + "\" tests=\"" + std::to_string(tests) +
                  "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                  "\" skipped=\"0\" time=\"" + seconds(run->seconds()) + "\">\n" + cases + "  </testsuite>\n";
        allTests += tests;
        allFailures += failures;
        allErrors += errors;
        allTime += run->seconds();
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"epc-host\" tests=\"" +
           std::to_string(allTests) + "\" failures=\"" + std::to_string(allFailures) + "\" errors=\"" +
           std::to_string(allErrors) + "\" time=\"" + seconds(allTime) + "\">\n" + suites + "</testsuites>\n";
}

std::string xmlText(const std::string& text) {
    std::string out;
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

bool writeReportFile(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
        error = "cannot write '" + sim::scenario::echoed(path) + "'";
        return false;
    }
    return true;
}

}  // namespace sim::host
