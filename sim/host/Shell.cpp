#include "Shell.h"

#include <iostream>

#include "Parser.h"

namespace sim::host {

namespace {

const char* const kShellHelp =
    "Commands, one a line ('#' starts a comment; durations like 500ms, 2s, 1.5s):\n"
    "  controller OPERATION [ARGS]   e.g. controller connectAccessorDevice, controller requestPing 500\n"
    "  printer OPERATION             e.g. printer sendToSleep\n"
    "  engine STIMULUS [ARGS]        power sleep|lowpower|energysaver|standby|wait|N, status N,\n"
    "                                status-complete N, console TEXT, event SUID [HEXBYTES],\n"
    "                                fail admin|print|trans|scan|events result=N|error [times=N],\n"
    "                                connection-error, drop-tuif, scanner yes|no, reachable yes|no,\n"
    "                                login-code TEXT|settings, clock-skew MINUTES,\n"
    "                                startup-event 1..8 [ARGS], tuif-connecting N, tuif-disconnected N\n"
    "  config plug-and-play N\n"
    "  wait DURATION\n"
    "  expect controller|printer|connector EVENT [ARGS] [within DURATION]\n"
    "  expect no controller|printer|connector EVENT [ARGS] for DURATION\n"
    "  help, quit\n";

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
        if (word == "help") {
            timeline.plain(kShellHelp);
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
