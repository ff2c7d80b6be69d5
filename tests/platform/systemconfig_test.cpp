/*
 * Checks how model settings are read from a text file and how calls on the system configuration
 * are recorded. While a FakeSystemConfig exists, settings::read and ISystemConfig::Connect reach
 * it without being handed the object, so each test creates the fake first. Loading a file fills
 * its settings or returns false with an error that gives the path and, for a bad line, its number.
 * With no fake alive, Connect gives a local configuration with empty settings.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "modelsettings.h"
#include "zarn/iface/systemconfig/ISystemConfig.h"
#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"

namespace {

namespace settings = zarn::dvcprx::epc_tavik::settings;
using zarn::iface::systemconfig::ISystemConfig;
using zarn::iface::systemconfig::testing::FakeSystemConfig;

// The path comes from the name of the running test, so this can only be made inside a test, and
// two alive at once in one test would share a file.
class SettingsFile {
  public:
    explicit SettingsFile(const std::string& text)
        : mPath(::testing::TempDir() + "settings_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt") {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the file is loaded.
        std::ofstream(mPath) << text;
    }
    ~SettingsFile() { std::remove(mPath.c_str()); }
    const std::string& path() const { return mPath; }

  private:
    std::string mPath;
};

// Comment lines and blank lines are skipped, and spaces around name and value are dropped. Only
// the first equals sign divides the line, so the value "a b = c" keeps its own.
TEST(SystemConfig, SettingsFileGivesTheModelSettings) {
    FakeSystemConfig config;
    SettingsFile file(
        "# made-up identity\n\nlogin.name = tester\n  engine.address=127.0.0.1  \nlogin.device = a b = c\n");
    std::string error;
    ASSERT_TRUE(config.loadSettingsFile(file.path(), error)) << error;

    EXPECT_EQ(settings::read("login.name"), "tester");
    EXPECT_EQ(settings::read("engine.address"), "127.0.0.1");
    EXPECT_EQ(settings::read("login.device"), "a b = c");
    // A name that the file does not set reads as empty, not as an error.
    EXPECT_EQ(settings::read("login.code"), "");
}

TEST(SystemConfig, BadSettingsFileNamesTheLineButNoValue) {
    FakeSystemConfig config;
    SettingsFile file("login.name = tester\nsecret-without-equals\n");
    std::string error;
    EXPECT_FALSE(config.loadSettingsFile(file.path(), error));
    EXPECT_EQ(error, file.path() + ":2: expected \"name = value\"");
    // The lines before the bad one have already taken effect: a failed load does not take them
    // back.
    EXPECT_EQ(config.setting("login.name"), "tester");

    EXPECT_FALSE(config.loadSettingsFile(file.path() + ".missing", error));
    EXPECT_EQ(error, file.path() + ".missing: cannot read the settings file: No such file or directory");
}

// A duplicate names both lines, an address must be IPv4, a folder is not a
// settings file; no error repeats a value.
TEST(SystemConfig, StrictSettingsFile) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"login.name = a\nlogin.code = 1\n\nlogin.name = b\n",
         ":4: login.name is set again (first on line 1)"},
        {"login.code=1\n  login.code = 1  \n", ":2: login.code is set again (first on line 1)"},
        {"engine.address = engine.local\n", ":1: engine.address is not an IPv4 address"},
        {"controller.address = ::1\n", ":1: controller.address is not an IPv4 address"},
        {"engine.address = 127.0.0.256\n", ":1: engine.address is not an IPv4 address"},
        {"engine.address =\n", ":1: engine.address is not an IPv4 address"},
    };
    for (const auto& c : cases) {
        // A new fake for each case, so no setting is carried over from the case before.
        FakeSystemConfig config;
        SettingsFile file(c.text);
        std::string error;
        EXPECT_FALSE(config.loadSettingsFile(file.path(), error)) << c.text;
        EXPECT_EQ(error, file.path() + c.error);
    }
    FakeSystemConfig config;
    std::string error;
    // Linux lets a folder be opened for reading and fails only when it is read, so a check of the
    // opening alone would miss this.
    EXPECT_FALSE(config.loadSettingsFile(::testing::TempDir(), error));
    EXPECT_EQ(error, ::testing::TempDir() + ": cannot read the settings file: Is a directory");
    SettingsFile good("engine.address = 10.1.2.3\ncontroller.address=127.0.0.1\n");
    EXPECT_TRUE(config.loadSettingsFile(good.path(), error)) << error;
}

TEST(SystemConfig, JournalsTheModuleConfigurationCalls) {
    FakeSystemConfig config;
    config.setPlugAndPlayState(3);
    auto system = ISystemConfig::Connect();
    ASSERT_TRUE(system);
    auto module = system->getModuleConfig("EPC Protocols");
    module->getEngineData()->setNumbers(1, 2, 3, 4);
    EXPECT_EQ(module->getPlugAndPlay()->getState(), 3);
    module->release();
    // This call leaves no entry: the expected journal below ends with release.
    system->getModelSetting("login.code");

    const std::vector<std::string> expected{"Connect",        "getModuleConfig EPC Protocols",
                                            "getEngineData",  "setNumbers 1 2 3 4",
                                            "getPlugAndPlay", "getState -> 3",
                                            "release"};
    EXPECT_EQ(config.journal(), expected);

    config.failConnect(true);
    EXPECT_FALSE(ISystemConfig::Connect());
}

// Passes only if the fakes of earlier tests have withdrawn on destruction. The local configuration
// answers with an empty text and state 0 rather than failing to connect.
TEST(SystemConfig, WithoutFakeTheLocalConfigurationHasNoSettings) {
    auto system = ISystemConfig::Connect();
    ASSERT_TRUE(system);
    EXPECT_EQ(system->getModelSetting("login.name"), "");
    EXPECT_EQ(system->getModuleConfig("EPC Protocols")->getPlugAndPlay()->getState(), 0);
}

}  // namespace
