#include "Shell.h"

#include <iostream>
#include <optional>

#include "Parser.h"
#include "Vocabulary.h"

namespace sim::host {

namespace {

// The commands of the vocabulary's table, then the shell's own.
std::string shellHelp() {
    return "Commands, one a line ('#' starts a comment; durations like 500ms, 2s, 1.5s):\n" +
           sim::scenario::helpText() +
           "The scenario's own:\n"
           "  wait DURATION\n"
           "  expect controller|printer|connector EVENT [ARGS] [within DURATION]\n"
           "  expect no controller|printer|connector EVENT [ARGS] for DURATION\n"
           "The shell's own:\n"
           "  help [NAME]   all commands, or the operation, stimulus or setting NAME\n"
           "  quit\n";
}

// "help" or "help NAME"; nothing for any other line.
std::optional<std::string> helpFor(const std::string& line) {
    if (line != "help" && line.rfind("help ", 0) != 0 && line.rfind("help\t", 0) != 0) return std::nullopt;
    size_t start = line.find_first_not_of(" \t", 4);
    if (start == std::string::npos) return shellHelp();
    std::string name = line.substr(start);
    if (auto text = sim::scenario::helpText(name)) return text;
    return "help: no command named '" + name + "' (help lists them)";
}

std::string trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

}  // namespace

ShellOutcome runShell(Host& host, std::istream& in, bool prompt) {
    auto& timeline = host.timeline();
    auto& runner = host.runner();
    timeline.plain("epc-host shell: type scenario commands, 'help' lists them, 'quit' ends");
    int lineNumber = 0;
    int failed = 0;
    std::string line;
    for (;;) {
        if (prompt) std::cout << "epc> " << std::flush;
        if (!std::getline(in, line)) break;
        ++lineNumber;
        std::string word = trimmed(line);
        if (word == "quit" || word == "exit") break;
        if (auto help = helpFor(word)) {
            timeline.plain(*help);
            continue;
        }
        try {
            auto command = sim::scenario::parseLine(line, "<stdin>", lineNumber);
            if (!command) continue;
            if (auto failure = runner.execute(*command)) {
                ++failed;
                timeline.plain("FAIL: " + *failure);
            }
        } catch (const sim::scenario::ScenarioError& error) {
            timeline.plain(error.what());
        }
    }
    ShellOutcome outcome;
    if (failed == 0) {
        outcome.summary = sim::scenario::Runner::passSummary(runner.held());
    } else {
        outcome.status = 1;
        outcome.summary = "FAIL: " + std::to_string(failed) +
                          (failed == 1 ? " expectation" : " expectations") + " did not hold, " +
                          std::to_string(runner.held()) + " held";
    }
    return outcome;
}

}  // namespace sim::host
