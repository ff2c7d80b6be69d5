#pragma once

// A system configuration for tests, the host and the simulator. While a
// FakeSystemConfig exists, ISystemConfig::Connect gives its configuration. It
// holds the model settings (set one by one or read from a settings file),
// answers the plug-and-play state it was given, and keeps a journal of the
// calls. One fake is installed at a time; a new one replaces the previous.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarn::iface::systemconfig::testing {

class FakeSystemConfig {
  public:
    FakeSystemConfig();
    // Gives the local configuration back.
    ~FakeSystemConfig();
    FakeSystemConfig(const FakeSystemConfig&) = delete;
    FakeSystemConfig& operator=(const FakeSystemConfig&) = delete;

    void setSetting(const std::string& name, const std::string& value);
    // Reads "name = value" lines; blank lines and lines starting with '#' are
    // skipped. On an unreadable file or a bad line, false with error set to
    // "FILE:LINE: what is wrong" (no value is ever part of the text); the
    // settings of the lines before stay.
    bool loadSettingsFile(const std::string& path, std::string& error);
    // The setting's value, empty when there is none (for the simulator, which
    // checks what the module sends against the same settings).
    std::string setting(const std::string& name) const;

    // Default 0.
    void setPlugAndPlayState(int32_t state);
    // Connect gives an empty owner while set.
    void failConnect(bool fail);

    // One line per call, in order:
    //   "Connect", "getModuleConfig EPC Protocols", "getEngineData",
    //   "setNumbers 1 2 3 4", "getPlugAndPlay", "getState -> 2", "release"
    // Model settings are not journalled: some of them are secrets.
    std::vector<std::string> journal() const;
    void clearJournal();

    struct State;

  private:
    std::shared_ptr<State> mState;
};

}  // namespace zarn::iface::systemconfig::testing
