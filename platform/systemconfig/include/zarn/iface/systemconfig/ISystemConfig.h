#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zarn::iface::systemconfig {

// Receives the engine's version numbers.
class IEngineData {
  public:
    virtual ~IEngineData() = default;
    virtual void setNumbers(int32_t n1, int32_t n2, int32_t n3, int32_t n4) = 0;
};

class IPlugAndPlaySetting {
  public:
    virtual ~IPlugAndPlaySetting() = default;
    virtual int32_t getState() = 0;
};

// A module's configuration object. release is called once before the module
// drops it.
class IModuleConfig {
  public:
    virtual ~IModuleConfig() = default;
    virtual void release() = 0;
    virtual std::shared_ptr<IEngineData> getEngineData() = 0;
    virtual std::shared_ptr<IPlugAndPlaySetting> getPlugAndPlay() = 0;
};

class ISystemConfig {
  public:
    virtual ~ISystemConfig() = default;

    static std::shared_ptr<ISystemConfig> Connect();

    virtual std::shared_ptr<IModuleConfig> getModuleConfig(const std::string& moduleName) = 0;

    // A model setting by name ("login.name", "engine.address", ...); empty when
    // the configuration has none.
    virtual std::string getModelSetting(const std::string& name) = 0;
};

}  // namespace zarn::iface::systemconfig
