// The local system configuration: no model settings, plug-and-play state 0,
// engine numbers taken and dropped. Tests and the host install their own
// configuration (testing/).

#include "systemconfiginternal.h"
#include "zarn/iface/systemconfig/ISystemConfig.h"
#include "zarn/platform/ServiceProvider.h"

namespace zarn::iface::systemconfig {

namespace {

class LocalEngineData : public IEngineData {
  public:
    void setNumbers(int32_t, int32_t, int32_t, int32_t) override {}
};

class LocalPlugAndPlay : public IPlugAndPlaySetting {
  public:
    int32_t getState() override { return 0; }
};

// Hands out a new object without state on each call, so callers share nothing and release has
// nothing to free.
class LocalModuleConfig : public IModuleConfig {
  public:
    void release() override {}
    std::shared_ptr<IEngineData> getEngineData() override { return std::make_shared<LocalEngineData>(); }
    std::shared_ptr<IPlugAndPlaySetting> getPlugAndPlay() override {
        return std::make_shared<LocalPlugAndPlay>();
    }
};

class LocalSystemConfig : public ISystemConfig {
  public:
    std::shared_ptr<IModuleConfig> getModuleConfig(const std::string&) override {
        return std::make_shared<LocalModuleConfig>();
    }
    std::string getModelSetting(const std::string&) override { return {}; }
};

// Holds no provider at first, so Connect gives the local configuration until setProvider installs
// one.
zarn::platform::ServiceProvider<ISystemConfig> gProvider;

}  // namespace

void detail::setProvider(Provider provider) {
    gProvider.set(std::move(provider));
}

std::shared_ptr<ISystemConfig> ISystemConfig::Connect() {
    // The lambda runs only when no provider is set. A null result from a provider is passed on,
    // not replaced by the local configuration, so a provider can make Connect fail.
    return gProvider.get([] {
        // Created at the first fallback and kept, so later fallbacks return the same object.
        static const auto config = std::make_shared<LocalSystemConfig>();
        return config;
    });
}

}  // namespace zarn::iface::systemconfig
