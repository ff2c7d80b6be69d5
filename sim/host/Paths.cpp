/*
 * Works out default paths by probing the file system at each call. programFolder gives the folder
 * that the other three take as exeDir. Those three return a path even when nothing was found, so a
 * missing file shows only once the path is used.
 */
#include "Paths.h"

#include <filesystem>

namespace sim::host {

namespace {

namespace fs = std::filesystem;

const char* const kModuleFile = "Epc_Tavik2.ProtocolsR742MNP.so";
const char* const kSettingsFile = "example.settings";

// The first candidate that exists, else the first one (named in the error).
std::string firstExisting(const fs::path& beside, const fs::path& installed) {
    // With an error_code, exists does not throw: a candidate that cannot be examined counts as
    // absent and the next is tried.
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside.string();
    if (fs::exists(installed, ec)) return installed.lexically_normal().string();
    return beside.string();
}

}  // namespace

std::string programFolder(const char* argv0) {
    std::error_code ec;
    // The kernel's link names the binary even when argv0 is a bare name found through PATH.
    auto self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::absolute(argv0, ec);
    return self.parent_path().string();
}

std::string defaultModulePath(const std::string& exeDir) {
    return firstExisting(fs::path(exeDir) / kModuleFile,
                         fs::path(exeDir) / EPC_PLUGIN_DIR_FROM_BIN / kModuleFile);
}

std::string defaultSettingsPath(const std::string& exeDir) {
    return firstExisting(fs::path(exeDir) / kSettingsFile,
                         fs::path(exeDir) / EPC_DATA_DIR_FROM_BIN / kSettingsFile);
}

std::string defaultScenarioFolder(const std::string& exeDir) {
    fs::path installed = fs::path(exeDir) / EPC_DATA_DIR_FROM_BIN / "scenarios";
    std::error_code ec;
    if (fs::is_directory(installed, ec)) return installed.lexically_normal().string();
    return EPC_SOURCE_SCENARIOS;
}

}  // namespace sim::host
