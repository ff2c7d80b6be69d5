#pragma once

// What a scenario file the explorer writes carries at its top: everything
// that decided the run it was found with, so that "epc-host run FILE" alone
// replays it, and a replay on other settings or another host can say so.
//   # seed: 7
//   # clock: virtual
//   # steps: 100
//   # trace-level: 2
//   # world: 7                                 (the world the run was set in, World.h)
//   # module: /path/to/module.so            (only when --module named one)
//   # settings: /path/to/example.settings
//   # settings-digest: sha256:...
//   # host: epc-host 0.3.0 (v0.3.0-4-gabc1234)
//   # Replay: epc-host run FILE

#include <cstdint>
#include <map>
#include <string>

#include "Options.h"

namespace sim::host {

// The header for a run of these options with this seed, written as FILE.
// Reads the settings for their digest; throws HostError (status 2) when it
// cannot.
std::string replayHeader(const Options& run, const std::string& exeDir, std::uint64_t seed,
                         const std::string& file);

// "sha256:HEX" of the settings, by name in order. The secrets (the login code
// and the device text) count by their names only: a digest of a short
// secret would give it away to anyone who tries the few values it can take.
std::string settingsDigest(const std::map<std::string, std::string>& settings);

// The host's version on one line, as the header and the reports give it.
std::string hostVersionLine();

}  // namespace sim::host
