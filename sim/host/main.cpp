// epc-host: the controller host of the EPC Tavik2 engine-protocol module. It
// loads the module plug-in, runs it against the simulated R742MNP engine and
// plays a scenario (run) or typed commands (shell).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "DefaultScenario.h"
#include "Explorer.h"
#include "Host.h"
#include "Options.h"
#include "Parser.h"
#include "Shell.h"

namespace {

using namespace sim::host;

std::string programFolder(const char* argv0) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) self = std::filesystem::absolute(argv0, ec);
    return self.parent_path().string();
}

// The scenario of a run; exits with 2 when it cannot be read or has a bad line.
sim::scenario::Scenario loadScenario(const Options& options) {
    if (!options.scenario) return sim::scenario::parseScenario(kDefaultScenarioText, kDefaultScenarioName);
    std::ifstream file(*options.scenario);
    if (!file) throw sim::scenario::ScenarioError(*options.scenario, 0, "cannot read the scenario file");
    std::ostringstream text;
    text << file.rdbuf();
    return sim::scenario::parseScenario(text.str(), *options.scenario);
}

int run(const Options& options, const char* argv0) {
    sim::scenario::Scenario scenario;
    if (options.command == Command::Run) {
        try {
            scenario = loadScenario(options);
        } catch (const sim::scenario::ScenarioError& error) {
            std::cerr << error.what() << '\n';
            return 2;
        }
    }

    if (options.command == Command::Explore) return explore(options, programFolder(argv0), std::cout);
    if (options.command == Command::Run && clockOf(options) == ClockKind::Virtual) {
        // The virtual clock also checks the module's promises after every step.
        auto result = runChecked(options, programFolder(argv0), scenario, &std::cout);
        std::string summary = result.outcome.summary;
        int status = result.outcome.passed ? 0 : 1;
        if (result.violation) {
            status = 1;
            summary =
                "FAIL: invariant " + std::to_string(result.violation->invariant) + " broken" +
                (result.violation->line ? " after line " + std::to_string(result.violation->line) : "") +
                ": " + result.violation->text;
        }
        std::cout << summary << std::endl;
        return status;
    }
    Host host(options, programFolder(argv0), std::cout);
    int status = 0;
    std::string summary;
    try {
        host.start();
        if (options.command == Command::Run) {
            auto outcome = host.runner().run(scenario);
            status = outcome.passed ? 0 : 1;
            summary = outcome.summary;
        } else {
            auto outcome = runShell(host, std::cin, isatty(STDIN_FILENO) != 0);
            status = outcome.status;
            summary = outcome.summary;
        }
    } catch (const HostError& error) {
        host.stop();
        std::cerr << "epc-host: " << error.message << '\n';
        return error.status;
    }
    if (!host.stop() && status == 0) {
        status = 1;
        summary = "FAIL: the module did not confirm its closing phases";
    }
    std::cout << summary << std::endl;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const OptionsError& error) {
        std::cerr << "epc-host: " << error.what() << '\n';
        return 2;
    }
    if (options.command == Command::Help) {
        std::cout << helpText(options.helpFor);
        return 0;
    }
    try {
        return run(options, argv[0]);
    } catch (const HostError& error) {
        std::cerr << "epc-host: " << error.message << '\n';
        return error.status;
    }
}
