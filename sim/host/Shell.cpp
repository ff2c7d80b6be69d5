#include "Shell.h"

#include <iostream>
#include <optional>

#include "Echo.h"

#include "OperationHelp.h"
#include "Parser.h"
#include "Vocabulary.h"

namespace sim::host {

namespace {

// The commands of the vocabulary's table, then the scenario's and the shell's own.
std::string fullHelp() {
    return "Commands, one a line ('#' starts a comment; durations like 500ms, 2s, 1.5s):\n" +
           sim::scenario::helpText() +
           "The scenario's own:\n"
           "  wait DURATION\n"
           "  expect controller|printer|connector EVENT [ARGS] [within DURATION]\n"
           "  expect no controller|printer|connector EVENT [ARGS] for DURATION\n"
           "The shell's own:\n"
           "  help [NAME]   all commands, or the operation, stimulus, setting or event NAME\n"
           "  quit\n";
}

std::string trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

}  // namespace

std::string shellHelp(const std::string& topic) {
    if (topic.empty()) return fullHelp();
    if (auto text = sim::scenario::helpText(topic)) return *text;
    // Events have no entry of their own: their help comes from the catalogue.
    if (auto text = operationHelp(topic)) return *text;
    return "help: no command, operation or event is named '" + sim::scenario::echoed(topic) +
           "' ('help' lists the commands)\n";
}

ShellOutcome runShell(Host& host, std::istream& in, bool prompt) {
    return runShell(host, [&]() -> std::optional<std::string> {
        if (prompt) std::cout << "epc> " << std::flush;
        std::string line;
        if (!std::getline(in, line)) return std::nullopt;
        return line;
    });
}

ShellOutcome runShell(Host& host, const std::function<std::optional<std::string>()>& nextLine) {
    auto& timeline = host.timeline();
    auto& runner = host.runner();
    runner.setFileName("<stdin>");
    timeline.plain("epc-host shell: type scenario commands, 'help' lists them, 'quit' ends");
    int lineNumber = 0;
    int failed = 0;
    for (;;) {
        auto next = nextLine();
        if (!next) break;
        const std::string& line = *next;
        ++lineNumber;
        std::string word = trimmed(line);
        if (word == "quit" || word == "exit") break;
        if (word == "help" || word.rfind("help ", 0) == 0) {
            std::string text = shellHelp(trimmed(word.substr(4)));
            if (!text.empty() && text.back() == '\n') text.pop_back();
            timeline.plain(text);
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
