#pragma once

// The state vocabularies the module shares with its client modules: the system
// state, the moon LED and the kind of engine reboot, each with a two-way table
// of printable names. The tables are built while the library loads and are
// read-only afterwards, so any thread may read them.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace zarn::dvcprx::epc_tavik {

enum SystemState : int32_t {
    SystemStateDialogTurnEngineOn = 0,
    SystemStateGoingOutOfSleep = 1,
    SystemStateUnconfigured = 2,
    SystemStateInitiating = 3,
    SystemStateWarmingUp = 4,
    SystemStateStandby = 5,
    SystemStateLowPower = 6,
    SystemStatePowerSaving = 7,
    SystemStateSleep = 8,
    SystemStateReboot = 9,
    SystemStateShutdown = 10,
    SystemStateUpgrading = 11,
    SystemStateService = 12,
};

enum MoonLed : int32_t {
    MOON_LED_OFF = 0,
    MOON_LED_BLINK = 1,
    MOON_LED_ON = 2,
    MOON_LED_UNKNOWN = 3,
};

enum EngineReboot : int32_t {
    EngineRebootNone = 0,
    EngineRebootShutdown = 1,
    EngineRebootReboot = 2,
};

// A vocabulary's names both ways: value to name ordered by value, name to
// value ordered by the text. Both maps come from one list of pairs, so they
// cannot drift apart.
template <class E>
class NameTable {
  public:
    NameTable(std::initializer_list<std::pair<E, const char*>> pairs) {
        for (const auto& [value, name] : pairs) {
            mNames.emplace(value, name);
            mValues.emplace(name, value);
        }
    }

    const std::map<E, std::string>& names() const { return mNames; }
    const std::map<std::string, E>& values() const { return mValues; }

    // The name of a value; nothing for a value outside the vocabulary.
    std::optional<std::string> nameOf(E value) const {
        auto it = mNames.find(value);
        return it == mNames.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    // The value of a name; nothing for a text that is no name.
    std::optional<E> valueOf(const std::string& name) const {
        auto it = mValues.find(name);
        return it == mValues.end() ? std::nullopt : std::optional<E>(it->second);
    }

  private:
    std::map<E, std::string> mNames;
    std::map<std::string, E> mValues;
};

// One shared copy of each table for the whole library. The system states'
// names are listed in their own order, which departs from the values at 3/4
// and 11/12: each name is paired with its value, never numbered by position.
inline const NameTable<SystemState> systemStateNames{
    {SystemStateDialogTurnEngineOn, "SystemStateDialogTurnEngineOn"},
    {SystemStateGoingOutOfSleep, "SystemStateGoingOutOfSleep"},
    {SystemStateUnconfigured, "SystemStateUnconfigured"},
    {SystemStateWarmingUp, "SystemStateWarmingUp"},
    {SystemStateInitiating, "SystemStateInitiating"},
    {SystemStateStandby, "SystemStateStandby"},
    {SystemStateLowPower, "SystemStateLowPower"},
    {SystemStatePowerSaving, "SystemStatePowerSaving"},
    {SystemStateSleep, "SystemStateSleep"},
    {SystemStateReboot, "SystemStateReboot"},
    {SystemStateShutdown, "SystemStateShutdown"},
    {SystemStateService, "SystemStateService"},
    {SystemStateUpgrading, "SystemStateUpgrading"},
};

inline const NameTable<MoonLed> moonLedNames{
    {MOON_LED_OFF, "MOON_LED_OFF"},
    {MOON_LED_BLINK, "MOON_LED_BLINK"},
    {MOON_LED_ON, "MOON_LED_ON"},
    {MOON_LED_UNKNOWN, "MOON_LED_UNKNOWN"},
};

inline const NameTable<EngineReboot> engineRebootNames{
    {EngineRebootNone, "EngineRebootNone"},
    {EngineRebootShutdown, "EngineRebootShutdown"},
    {EngineRebootReboot, "EngineRebootReboot"},
};

}  // namespace zarn::dvcprx::epc_tavik
