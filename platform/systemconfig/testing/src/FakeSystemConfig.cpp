#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "systemconfiginternal.h"
#include "zarn/iface/systemconfig/ISystemConfig.h"
#include "zarn/platform/Trail.h"

namespace zarn::iface::systemconfig::testing {

struct FakeSystemConfig::State {
    mutable std::mutex mutex;
    std::map<std::string, std::string> settings;
    int32_t plugAndPlayState = 0;
    bool failConnect = false;
    std::vector<std::string> journal;
    // What Connect gives while the fake is installed.
    std::shared_ptr<ISystemConfig> service;
    // Module configurations count from 1; the trail names the one called.
    int nextConfig = 1;

    // Locks the mutex itself, so code that already holds it must push to journal directly, as
    // getState does.
    void add(std::string line) {
        std::lock_guard lock(mutex);
        journal.push_back(std::move(line));
    }
};

// The trail's line of a call on a module configuration: "release config 2".
std::string onConfig(const std::string& what, int config) {
    return what + " config " + std::to_string(config);
}

namespace {

using State = FakeSystemConfig::State;

class EngineData : public IEngineData {
  public:
    EngineData(std::shared_ptr<State> state, int config) : mState(std::move(state)), mConfig(config) {}
    void setNumbers(int32_t n1, int32_t n2, int32_t n3, int32_t n4) override {
        const std::string numbers = std::to_string(n1) + " " + std::to_string(n2) + " " + std::to_string(n3) +
                                    " " + std::to_string(n4);
        mState->add("setNumbers " + numbers);
        zarn::platform::trail::add("sysconfig", onConfig("setNumbers", mConfig) + " " + numbers);
    }

  private:
    std::shared_ptr<State> mState;
    int mConfig;
};

class PlugAndPlay : public IPlugAndPlaySetting {
  public:
    explicit PlugAndPlay(std::shared_ptr<State> state) : mState(std::move(state)) {}
    int32_t getState() override {
        std::lock_guard lock(mState->mutex);
        mState->journal.push_back("getState -> " + std::to_string(mState->plugAndPlayState));
        zarn::platform::trail::add("sysconfig", "getState -> " + std::to_string(mState->plugAndPlayState));
        return mState->plugAndPlayState;
    }

  private:
    std::shared_ptr<State> mState;
};

class ModuleConfig : public IModuleConfig {
  public:
    ModuleConfig(std::shared_ptr<State> state, int number) : mState(std::move(state)), mNumber(number) {}
    void release() override {
        mState->add("release");
        zarn::platform::trail::add("sysconfig", onConfig("release", mNumber));
    }
    std::shared_ptr<IEngineData> getEngineData() override {
        mState->add("getEngineData");
        zarn::platform::trail::add("sysconfig", onConfig("getEngineData", mNumber));
        return std::make_shared<EngineData>(mState, mNumber);
    }
    std::shared_ptr<IPlugAndPlaySetting> getPlugAndPlay() override {
        mState->add("getPlugAndPlay");
        zarn::platform::trail::add("sysconfig", onConfig("getPlugAndPlay", mNumber));
        return std::make_shared<PlugAndPlay>(mState);
    }

  private:
    std::shared_ptr<State> mState;
    int mNumber;
};

class SystemConfig : public ISystemConfig {
  public:
    explicit SystemConfig(std::shared_ptr<State> state) : mState(std::move(state)) {}
    std::shared_ptr<IModuleConfig> getModuleConfig(const std::string& moduleName) override {
        int number = 0;
        {
            std::lock_guard lock(mState->mutex);
            mState->journal.push_back("getModuleConfig " + moduleName);
            number = mState->nextConfig++;
        }
        zarn::platform::trail::add("sysconfig",
                                   "getModuleConfig " + moduleName + " -> config " + std::to_string(number));
        return std::make_shared<ModuleConfig>(mState, number);
    }
    std::string getModelSetting(const std::string& name) override {
        // The name only: some values are secrets.
        zarn::platform::trail::add("sysconfig", "getModelSetting " + name);
        std::lock_guard lock(mState->mutex);
        auto it = mState->settings.find(name);
        return it == mState->settings.end() ? std::string() : it->second;
    }

  private:
    std::shared_ptr<State> mState;
};

// Strips both ends and leaves inner blanks: "  login.name \r" has first 2 and last 11, so
// substr(2, 10) gives "login.name". Including \r lets files with CRLF line ends load.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

FakeSystemConfig::FakeSystemConfig() : mState(std::make_shared<State>()) {
    mState->service = std::make_shared<SystemConfig>(mState);
    detail::setProvider(
        zarn::platform::journallingProvider<ISystemConfig>(std::weak_ptr<State>(mState), "sysconfig"));
}

FakeSystemConfig::~FakeSystemConfig() {
    detail::setProvider(nullptr);
    // The configuration refers to the state: a module that still holds it
    // keeps both, the fake itself lets go.
    std::lock_guard lock(mState->mutex);
    // mState still owns the State here, so dropping the service cannot destroy the mutex while it
    // is locked.
    mState->service.reset();
}

void FakeSystemConfig::setSetting(const std::string& name, const std::string& value) {
    std::lock_guard lock(mState->mutex);
    mState->settings[name] = value;
}

bool FakeSystemConfig::loadSettingsFile(const std::string& path, std::string& error) {
    // A folder opens as a stream that reads nothing; it is named as what it is.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = path + ": cannot read the settings file: " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = path + ": cannot read the settings file: " + std::strerror(EISDIR);
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        // A failed open need not set errno, hence the fallback code.
        error = path + ": cannot read the settings file: " + std::strerror(errno ? errno : EACCES);
        return false;
    }
    // Covers this file only: a value stored before the load is overwritten without an error.
    std::map<std::string, int> firstLine;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') {
            continue;
        }
        // Splits at the first '=', so "a = b=c" gives the value "b=c". A line without '=' gets an
        // empty name and fails below, just as "= b" does.
        const auto equals = text.find('=');
        const std::string name =
            equals == std::string::npos ? std::string() : trimmed(text.substr(0, equals));
        if (name.empty()) {
            error = path + ":" + std::to_string(number) + ": expected \"name = value\"";
            return false;
        }
        auto [seen, fresh] = firstLine.emplace(name, number);
        if (!fresh) {
            error = path + ":" + std::to_string(number) + ": " + name + " is set again (first on line " +
                    std::to_string(seen->second) + ")";
            return false;
        }
        const std::string value = trimmed(text.substr(equals + 1));
        // The engine links' addresses are IPv4 addresses in dotted form.
        const std::string suffix = ".address";
        // The size test comes first because the unsigned subtraction would wrap for a short name.
        // "engine.address" has 14 characters and the suffix 8, so the comparison starts at 6.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            in_addr address{};
            // inet_pton returns 1 only for a valid address, so an empty value is refused here,
            // though other settings may be empty.
            if (inet_pton(AF_INET, value.c_str(), &address) != 1) {
                error = path + ":" + std::to_string(number) + ": " + name + " is not an IPv4 address";
                return false;
            }
        }
        // Locks for this one setting, so the mutex is not held while the file is read.
        setSetting(name, value);
    }
    // getline stops at the end of the file and on a read error alike; bad() tells the error apart.
    if (in.bad()) {
        error = path + ": cannot read the settings file: " + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

std::string FakeSystemConfig::setting(const std::string& name) const {
    std::lock_guard lock(mState->mutex);
    auto it = mState->settings.find(name);
    return it == mState->settings.end() ? std::string() : it->second;
}

void FakeSystemConfig::setPlugAndPlayState(int32_t state) {
    std::lock_guard lock(mState->mutex);
    mState->plugAndPlayState = state;
}

void FakeSystemConfig::failConnect(bool fail) {
    std::lock_guard lock(mState->mutex);
    mState->failConnect = fail;
}

std::vector<std::string> FakeSystemConfig::journal() const {
    std::lock_guard lock(mState->mutex);
    return mState->journal;
}

void FakeSystemConfig::clearJournal() {
    std::lock_guard lock(mState->mutex);
    mState->journal.clear();
}

}  // namespace zarn::iface::systemconfig::testing
