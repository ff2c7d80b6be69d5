#pragma once

// Where the host finds what it needs by default, relative to its own folder,
// so that it works from the build tree and from wherever it is installed:
// first beside itself (the build tree), then in the installed layout's
// library folder (the plug-in) or data folder (the settings, the scenarios).

#include <string>

namespace sim::host {

// The folder of the running program.
std::string programFolder(const char* argv0);

std::string defaultModulePath(const std::string& exeDir);
std::string defaultSettingsPath(const std::string& exeDir);
// The shipped scenarios: the installed ones, else the source tree's.
std::string defaultScenarioFolder(const std::string& exeDir);

}  // namespace sim::host
