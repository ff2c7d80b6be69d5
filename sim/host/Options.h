#pragma once

// The controller host's command line:
//   epc-host [OPTIONS] run [SCENARIO] | shell | --help
// Options may stand before or after the command.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::host {

enum class Command { Run, Shell, Help };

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
    // Unloading the module at the end; a leak check wants it kept, so that
    // the module's frames still have names.
    bool unload = true;
};

class OptionsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The arguments after the program name.
Options parseOptions(const std::vector<std::string>& args);

// The help text of a command ("run", "shell") or the general one ("").
std::string helpText(const std::string& command);

}  // namespace sim::host
