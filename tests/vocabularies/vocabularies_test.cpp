/*
 * Checks that the three state name tables map values to names and names back to values. Each table
 * is compared with a list spelled out here, through one shared helper that tests both directions
 * and then the lookups. Further tests pin single enum values and sizes, and the lookups that must
 * find nothing.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "StateVocabularies.h"

namespace zarn::dvcprx::epc_tavik {
namespace {

// The agreed values and names, written out independently of the header so
// that a slip in either shows.
template <class E>
void expectVocabulary(const NameTable<E>& table,
                      const std::vector<std::pair<int32_t, std::string>>& expected) {
    // Both maps are built from the same list, one keyed by value and one by name, to mirror the
    // two maps a table exposes.
    std::map<E, std::string> names;
    std::map<std::string, E> values;
    for (const auto& [value, name] : expected) {
        names.emplace(static_cast<E>(value), name);
        values.emplace(name, static_cast<E>(value));
    }
    // emplace keeps the first entry for a key, so a repeated one leaves the map smaller than the
    // list: {0, "A"} and {0, "B"} give one name for two pairs. The ASSERT then leaves this helper
    // before the table is compared with a faulty list.
    ASSERT_EQ(names.size(), expected.size()) << "duplicate value in the expectation";
    ASSERT_EQ(values.size(), expected.size()) << "duplicate name in the expectation";

    // Whole maps are compared, so an entry missing from the table fails, and so does an extra one.
    // A new enum value with a name therefore needs a line in the list below.
    EXPECT_EQ(table.names(), names);
    EXPECT_EQ(table.values(), values);

    // Each table gives back the other's entries.
    for (const auto& [value, name] : table.names()) {
        // The name is streamed so that a failure tells which entry of the loop broke.
        EXPECT_EQ(table.valueOf(name), value) << name;
    }
    for (const auto& [name, value] : table.values()) {
        EXPECT_EQ(table.nameOf(value), name) << name;
    }
}

TEST(StateVocabularies, SystemStateNamesBothWays) {
    expectVocabulary(systemStateNames, {
                                           {0, "SystemStateDialogTurnEngineOn"},
                                           {1, "SystemStateGoingOutOfSleep"},
                                           {2, "SystemStateUnconfigured"},
                                           {3, "SystemStateInitiating"},
                                           {4, "SystemStateWarmingUp"},
                                           {5, "SystemStateStandby"},
                                           {6, "SystemStateLowPower"},
                                           {7, "SystemStatePowerSaving"},
                                           {8, "SystemStateSleep"},
                                           {9, "SystemStateReboot"},
                                           {10, "SystemStateShutdown"},
                                           {11, "SystemStateUpgrading"},
                                           {12, "SystemStateService"},
                                       });
}

TEST(StateVocabularies, MoonLedNamesBothWays) {
    expectVocabulary(moonLedNames, {
                                       {0, "MOON_LED_OFF"},
                                       {1, "MOON_LED_BLINK"},
                                       {2, "MOON_LED_ON"},
                                       {3, "MOON_LED_UNKNOWN"},
                                   });
}

TEST(StateVocabularies, EngineRebootNamesBothWays) {
    expectVocabulary(engineRebootNames, {
                                            {0, "EngineRebootNone"},
                                            {1, "EngineRebootShutdown"},
                                            {2, "EngineRebootReboot"},
                                        });
}

// The names are listed in an order that departs from the values at 3/4 and
// 11/12: a table that numbered the names by their place would go wrong here.
TEST(StateVocabularies, SystemStateValuesWhereNameOrderDiffers) {
    EXPECT_EQ(SystemStateInitiating, 3);
    EXPECT_EQ(SystemStateWarmingUp, 4);
    EXPECT_EQ(SystemStateUpgrading, 11);
    EXPECT_EQ(SystemStateService, 12);
    EXPECT_EQ(systemStateNames.valueOf("SystemStateInitiating"), SystemStateInitiating);
    EXPECT_EQ(systemStateNames.valueOf("SystemStateWarmingUp"), SystemStateWarmingUp);
    EXPECT_EQ(systemStateNames.valueOf("SystemStateUpgrading"), SystemStateUpgrading);
    EXPECT_EQ(systemStateNames.valueOf("SystemStateService"), SystemStateService);
    // Four bytes matches the int32_t that the expected lists use for their values.
    EXPECT_EQ(sizeof(SystemState), 4u);
    EXPECT_EQ(sizeof(MoonLed), 4u);
    EXPECT_EQ(sizeof(EngineReboot), 4u);
}

TEST(StateVocabularies, UnknownValueOrNameFindsNothing) {
    // 13 is one past the last named value, 12.
    EXPECT_EQ(systemStateNames.nameOf(static_cast<SystemState>(13)), std::nullopt);
    EXPECT_EQ(moonLedNames.nameOf(static_cast<MoonLed>(-1)), std::nullopt);
    // Differs from "EngineRebootNone" only in the case of one letter, so the lookup has to be
    // case-sensitive.
    EXPECT_EQ(engineRebootNames.valueOf("EngineRebootnone"), std::nullopt);
    EXPECT_EQ(moonLedNames.valueOf(""), std::nullopt);
}

}  // namespace
}  // namespace zarn::dvcprx::epc_tavik
