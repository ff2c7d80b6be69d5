/*
 * Runs a text through parseScenario and checks the scenario it returns, or the ScenarioError it
 * throws, against the lines of that text. linesOf cuts the text so that the parser's line n is
 * element n - 1, and both checks test a line number before they use it as an index. loginCodeOf
 * takes the code out of a line, and the checks then search messages and display texts for it. An
 * empty string means that a check passed.
 */
#include "scenariofuzz.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <variant>
#include <vector>

#include "Parser.h"

namespace sim::scenario::fuzz {

namespace {

constexpr const char* kFileName = "fuzz.scenario";

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The comparison includes the end, so an empty text has one empty line and "a\n" has two, the
    // second empty. An error at such a last line is thus within range.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Without a further newline end is the text's size, so start passes it and the loop ends.
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> wordsOf(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Blanks at the end of a line leave i equal to start, and no empty word is added.
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// The code of an "engine login-code CODE" line, when it looks like one.
std::string loginCodeOf(std::string_view line) {
    auto words = wordsOf(line);
    if (words.size() < 3 || words[0] != "engine" || words[1] != "login-code") return {};
    std::string& code = words[2];
    // wordsOf does not split at a carriage return; left on the code, it would hide a repeated code
    // from the search.
    if (!code.empty() && code.back() == '\r') code.pop_back();
    // A word without a digit does not count as a code, since an ordinary word may stand in a
    // message for other reasons.
    const bool hasDigit = std::any_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    return hasDigit ? code : std::string();
}

std::string checkError(const ScenarioError& error, const std::vector<std::string_view>& lines) {
    const std::string text = error.what();
    if (error.file() != kFileName) return "error names the file \"" + error.file() + "\"";
    if (error.line() < 1 || static_cast<std::size_t>(error.line()) > lines.size()) {
        return "error names line " + std::to_string(error.line()) + " of " + std::to_string(lines.size());
    }
    const std::string location = std::string(kFileName) + ":" + std::to_string(error.line()) + ": ";
    if (text.rfind(location, 0) != 0) return "error text does not start with FILE:LINE: \"" + text + "\"";
    // what() is a C string: a message that quotes a NUL byte of the line ends there.
    if (text != (location + error.message()).c_str()) return "error text is not FILE:LINE: and its message";
    const std::string code = loginCodeOf(lines[error.line() - 1]);
    if (!code.empty() && error.message().find(code) != std::string::npos)
        return "error repeats the login code";
    return {};
}

std::string checkScenario(const Scenario& scenario, const std::vector<std::string_view>& lines) {
    if (scenario.fileName != kFileName) return "scenario names the file \"" + scenario.fileName + "\"";
    int previous = 0;
    for (const Command& command : scenario.commands) {
        // Lines must rise strictly from 1, so two commands on the same line fail too.
        if (command.line <= previous || static_cast<std::size_t>(command.line) > lines.size()) {
            return "command line " + std::to_string(command.line) + " out of order or beyond the text";
        }
        previous = command.line;
        const std::string code = loginCodeOf(lines[command.line - 1]);
        if (!code.empty() && command.display.find(code) != std::string::npos) {
            return "display repeats the login code";
        }
        if (const auto* wait = std::get_if<Wait>(&command.action)) {
            const std::string written = formatDuration(wait->duration);
            // An unreadable text gives no value, which is tested before the durations are compared
            // for an exact match.
            const auto back = parseDuration(written);
            if (!back || *back != wait->duration) {
                return "wait of " + std::to_string(wait->duration.count()) + "us written as \"" + written +
                       "\" does not read back";
            }
        }
    }
    return {};
}

}  // namespace

bool runScenarioInput(const uint8_t* data, std::size_t size, std::string* why) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lines = linesOf(text);
    std::string failure;
    try {
        // The check runs inside the try block, so an exception thrown while durations are written
        // or read back is reported as well.
        failure = checkScenario(parseScenario(text, kFileName), lines);
    } catch (const ScenarioError& error) {
        // The parser's own error is an allowed result and is caught first; the handlers after it
        // turn anything else into a failure.
        failure = checkError(error, lines);
    } catch (const std::exception& other) {
        failure = std::string("an exception that is not the parser's own: ") + other.what();
    } catch (...) {
        failure = "an exception that is not the parser's own";
    }
    if (!failure.empty() && why) *why = failure + '\n';
    return failure.empty();
}

}  // namespace sim::scenario::fuzz
