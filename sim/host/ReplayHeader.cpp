/*
 * Turns a run's options and seed into the comment lines that head a scenario file, added to one
 * string in a fixed order. The digest is taken from the settings file as it stands when the header
 * is made, and a failure there throws before any text is returned. No state is kept between calls.
 */
#include "ReplayHeader.h"

#include "World.h"

#include <openssl/evp.h>

#include <cstdio>

#include "Host.h"
#include "Paths.h"
#include "SettingsFile.h"

namespace sim::host {

namespace {

// Matched by exact name: a new secret setting has to be added here, or its value goes into the
// digest.
bool isSecret(const std::string& name) {
    return name == "login.code" || name == "login.device";
}

}  // namespace

std::string settingsDigest(const std::map<std::string, std::string>& settings) {
    // "name=value\n" for each, in the map's order; a secret as "name\n".
    std::string text;
    // With a login.code of 1234 the text gets "login.code\n", so two files that differ only in
    // that code have the same digest.
    for (const auto& [name, value] : settings)
        text += isSecret(name) ? name + "\n" : name + "=" + value + "\n";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw HostError{2, "cannot compute the settings' digest"};
    }
    std::string hex = "sha256:";
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        // Two digits and the terminating null fill the three chars; a byte of 10 gives "0a", so
        // SHA-256 always makes 64 digits.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string hostVersionLine() {
    std::string version = versionText();
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
    // A second line would lack the leading "#" and be read as a scenario command.
    if (auto newline = version.find('\n'); newline != std::string::npos) version.resize(newline);
    return version;
}

std::string replayHeader(const Options& run, const std::string& exeDir, std::uint64_t seed,
                         const std::string& file) {
    const std::string settings = run.settings.value_or(defaultSettingsPath(exeDir));
    std::string header = "# seed: " + std::to_string(seed) + "\n";
    header += std::string("# clock: ") + (clockOf(run) == ClockKind::Real ? "real" : "virtual") + "\n";
    header += "# steps: " + std::to_string(run.steps) + "\n";
    // A run set in a world has the world's trace level.
    header +=
        "# trace-level: " + std::to_string(run.world ? drawWorld(*run.world).traceLevel : run.traceLevel) +
        "\n";
    if (run.world) header += worldHeader(*run.world);
    if (run.module) header += "# module: " + *run.module + "\n";
    header += "# settings: " + settings + "\n";
    header += "# settings-digest: " + settingsDigest(readSettingsFile(settings)) + "\n";
    header += "# host: " + hostVersionLine() + "\n";
    header += "# Replay: epc-host run " + file + "\n";
    return header;
}

}  // namespace sim::host
