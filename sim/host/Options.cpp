#include "Options.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sim::host {

namespace {

// Scales beyond this make the engine's delays shorter than the threads can keep.
constexpr double kMaxTimeScale = 10000.0;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

double parseScale(const std::string& text) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value) || value <= 0 ||
        value > kMaxTimeScale) {
        throw OptionsError("--time-scale: '" + text + "' is not a number above 0 and up to 10000");
    }
    return value;
}

ClockKind parseClock(const std::string& text) {
    if (text == "virtual") return ClockKind::Virtual;
    if (text == "real") return ClockKind::Real;
    throw OptionsError("--clock: '" + text + "' is not virtual or real");
}

std::uint64_t parseSeed(const std::string& text) {
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        throw OptionsError("--seed: '" + text + "' is not a whole number from 0 to 18446744073709551615");
    }
    return value;
}

int parseLevel(const std::string& text) {
    if (text == "0" || text == "1" || text == "2") return text[0] - '0';
    throw OptionsError("--trace-level: '" + text + "' is not 0, 1 or 2");
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    std::vector<std::string> words;
    bool help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "--no-unload") {
            options.unload = false;
            continue;
        }
        if (!startsWith(arg, "--")) {
            words.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        static const char* const kWithValue[] = {"--module",     "--settings", "--trace-level", "--log",
                                                 "--time-scale", "--clock",    "--seed",        "--runs",
                                                 "--steps",      "--budget",   "--out"};
        bool known = false;
        for (const char* option : kWithValue) known = known || name == option;
        if (!known) throw OptionsError("unknown option '" + name + "' (see epc-host --help)");
        if (!value) {
            if (i + 1 >= args.size()) throw OptionsError(name + " needs a value");
            value = args[++i];
        }
        if (value->empty()) throw OptionsError(name + " needs a value");
        if (name == "--module") {
            options.module = *value;
        } else if (name == "--settings") {
            options.settings = *value;
        } else if (name == "--trace-level") {
            options.traceLevel = parseLevel(*value);
        } else if (name == "--log") {
            options.log = *value;
        } else if (name == "--clock") {
            options.clock = parseClock(*value);
        } else if (name == "--seed") {
            options.seed = parseSeed(*value);
        } else if (name == "--runs") {
            options.runs = parseSeed(*value);
        } else if (name == "--steps") {
            options.steps = static_cast<int>(std::min<std::uint64_t>(parseSeed(*value), 100000));
        } else if (name == "--budget") {
            options.budget = *value;
        } else if (name == "--out") {
            options.outDir = *value;
        } else {
            options.timeScale = parseScale(*value);
        }
    }

    if (words.empty()) {
        if (!help) throw OptionsError("a command is needed: run [SCENARIO] or shell (see epc-host --help)");
        options.command = Command::Help;
        return options;
    }
    const std::string& command = words[0];
    if (command == "run") {
        if (words.size() > 2)
            throw OptionsError("run takes one scenario file, '" + words[2] + "' is one too many");
        if (words.size() == 2) options.scenario = words[1];
        options.command = Command::Run;
    } else if (command == "shell") {
        if (words.size() > 1) throw OptionsError("shell takes no file, '" + words[1] + "' is one too many");
        options.command = Command::Shell;
    } else if (command == "explore") {
        if (words.size() > 1) throw OptionsError("explore takes no file, '" + words[1] + "' is one too many");
        options.command = Command::Explore;
        if (options.clock == ClockKind::Real) throw OptionsError("explore runs on the virtual clock only");
    } else if (command == "help") {
        help = true;
        if (words.size() > 1) options.helpFor = words[1];
    } else {
        throw OptionsError("unknown command '" + command + "' (run or shell; see epc-host --help)");
    }
    if (help) {
        if (options.helpFor.empty() && command != "help") options.helpFor = command;
        options.command = Command::Help;
        return options;
    }
    if (options.seed && clockOf(options) != ClockKind::Virtual) {
        throw OptionsError(
            "--seed needs the virtual clock: a seed orders the deterministic platform's queues");
    }
    return options;
}

ClockKind clockOf(const Options& options) {
    if (options.clock) return *options.clock;
    if (options.command == Command::Explore) return ClockKind::Virtual;
    return options.command == Command::Shell ? ClockKind::Real : ClockKind::Virtual;
}

std::string helpText(const std::string& command) {
    static const char* const kOptions =
        "Options:\n"
        "  --module PATH        the module plug-in to load (default: Epc_Tavik2.ProtocolsR742MNP.so\n"
        "                       beside epc-host)\n"
        "  --settings FILE      the model settings, \"name = value\" lines (default: example.settings\n"
        "                       beside epc-host); the simulated engine checks the login against them\n"
        "  --trace-level 0|1|2  the module's diagnostic records kept: 0 reports only, 1 major steps\n"
        "                       and failures, 2 details as well (default: 1)\n"
        "  --log FILE           where the diagnostic records go (default: a new file in the\n"
        "                       temporary folder, whose path is printed)\n"
        "  --clock virtual|real virtual: the deterministic platform, time passes at once where\n"
        "                       the scenario waits, every run the same (default for run);\n"
        "                       real: threads and the wall clock (default for shell)\n"
        "  --seed N             virtual clock: pick the next work item by a seeded random choice\n"
        "                       among the active objects' queues (one seed, one interleaving)\n"
        "  --time-scale N       real clock: the platform's time, the engine's delays and the\n"
        "                       scenario's durations pass N times faster (default: 1)\n"
        "  --no-unload          leave the module loaded at the end (for leak checks)\n";
    static const char* const kStatus =
        "Exit status: 0 every expectation held, 1 one did not (it is named), 2 bad options or a\n"
        "bad scenario line (\"FILE:LINE: what is wrong\").\n";
    if (command == "run") {
        return std::string(
                   "Usage: epc-host run [SCENARIO] [OPTIONS]\n"
                   "\n"
                   "Loads the module, connects it to the simulated R742MNP engine, plays the scenario\n"
                   "file (the built-in default scenario when none is given) and prints its timeline:\n"
                   "one line per command and per event, with the scenario time. Then disconnects and\n"
                   "unloads the module and prints a one-line summary.\n"
                   "\n") +
               kOptions + "\n" + kStatus;
    }
    if (command == "explore") {
        return std::string(
            "Usage: epc-host explore [--seed N] [--runs K] [--steps M] [--budget DURATION] [--out DIR]\n"
            "\n"
            "Generates K random scenarios of M steps (default 100 of 100) from the whole command and\n"
            "stimulus vocabulary, for the seeds N to N+K-1 (default N: 1), and runs each on the\n"
            "virtual clock under the seeded scheduler, checking the module's promises after every\n"
            "step. A run that breaks one is shrunk and written to DIR (default explore-out) as a\n"
            "scenario that 'epc-host run --seed N FILE' replays. --budget (e.g. 60s) ends the\n"
            "exploration early. Seeds shard: machines that take ranges of their own add up.\n"
            "\n"
            "Exit status: 0 no violation, 1 one or more, 2 bad options.\n");
    }
    if (command == "shell") {
        return std::string(
                   "Usage: epc-host shell [OPTIONS]\n"
                   "\n"
                   "Loads the module as run does, then reads scenario commands from the standard input,\n"
                   "one a line, and prints the events as they arrive. 'help' lists the commands,\n"
                   "'quit' or the end of the input ends the shell.\n"
                   "\n") +
               kOptions + "\n" + "Exit status: 0 every expectation held, 1 one did not, 2 bad options.\n";
    }
    return std::string(
               "Usage: epc-host [OPTIONS] run [SCENARIO]\n"
               "       epc-host [OPTIONS] shell\n"
               "       epc-host run --help | shell --help\n"
               "\n"
               "The controller host of the EPC Tavik2 engine-protocol module (R742MNP): it loads the\n"
               "module plug-in, acts as its controller-state and printer-state clients and runs it\n"
               "against a simulated engine.\n"
               "\n"
               "Commands:\n"
               "  run [SCENARIO]   play a scenario file, or the built-in default scenario\n"
               "  shell            type scenario commands and watch the events\n"
               "  explore          run seeded random scenarios and check the module's promises\n"
               "\n") +
           kOptions + "\n" + kStatus;
}

}  // namespace sim::host
