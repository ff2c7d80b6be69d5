#pragma once

// The controller host's command line:
//   epc-host [OPTIONS] run [SCENARIO] | shell | explore | --help
// Options may stand before or after the command.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::host {

enum class Command { Run, Shell, Explore, Help };

// Real: the platform's threads and time service on the wall clock, with the
// time scale. Virtual: the deterministic platform; time passes only where the
// scenario waits, at once.
enum class ClockKind { Real, Virtual };

struct Options {
    Command command = Command::Help;
    // The command whose help was asked for ("run --help"); empty for the general one.
    std::string helpFor;
    std::optional<std::string> scenario;  // run: the file, else the built-in default
    std::optional<std::string> module;    // default: beside the host
    std::optional<std::string> settings;  // default: beside the host
    int traceLevel = 1;
    std::optional<std::string> log;  // default: a new file in the temporary folder
    double timeScale = 1.0;
    // Default: virtual for run, real for the shell (a person watches).
    std::optional<ClockKind> clock;
    // The seeded scheduler's seed (virtual clock only); none keeps the
    // posting order.
    std::optional<std::uint64_t> seed;
    // explore: how many runs (seeds seed .. seed+runs-1), steps per run, a
    // wall-clock budget ("60s") and where shrunk scenarios go.
    std::uint64_t runs = 100;
    int steps = 100;
    std::optional<std::string> budget;
    std::optional<std::string> outDir;
    // Unloading the module at the end; a leak check wants it kept, so that
    // the module's frames still have names.
    bool unload = true;
};

class OptionsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The clock a run uses: the one asked for, else the command's default.
ClockKind clockOf(const Options& options);

// The arguments after the program name.
Options parseOptions(const std::vector<std::string>& args);

// The help text of a command ("run", "shell") or the general one ("").
std::string helpText(const std::string& command);

}  // namespace sim::host
