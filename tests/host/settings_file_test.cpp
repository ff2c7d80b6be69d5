// The runs of an exploration read one settings file thousands of times: it is
// read again only when it changed, and a file that is gone or bad is the
// reader's error every time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Host.h"
#include "SettingsFile.h"

namespace {

std::string settingsWithName(const std::string& name) {
    return "login.name = " + name +
           "\n"
           "login.code = 135791\n"
           "login.device = SIMULATED-R742MNP-1\n"
           "engine.address = 127.0.0.1\n"
           "controller.address = 127.0.0.1\n";
}

class SettingsFileAgainTest : public ::testing::Test {
  protected:
    SettingsFileAgainTest() {
        char folder[] = "/tmp/epc-settings-again-XXXXXX";
        mFolder = mkdtemp(folder);
        mPath = mFolder + "/run.settings";
    }
    ~SettingsFileAgainTest() override {
        unlink(mPath.c_str());
        rmdir(mFolder.c_str());
    }
    // Writes the file; its modification time is set to `second` so that two
    // writes within one tick of the file system's clock still differ.
    void write(const std::string& text, long second) {
        std::ofstream(mPath, std::ios::trunc) << text;
        const timespec times[2] = {{second, 0}, {second, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, mPath.c_str(), times, 0), 0);
    }
    std::string name() { return sim::host::readSettingsFileAgain(mPath).at("login.name"); }

    std::string mFolder;
    std::string mPath;
};

TEST_F(SettingsFileAgainTest, AChangedFileIsReadAgain) {
    write(settingsWithName("SIMU"), 1000);
    EXPECT_EQ(name(), "SIMU");
    EXPECT_EQ(name(), "SIMU");
    // Another size.
    write(settingsWithName("LONGER"), 1000);
    EXPECT_EQ(name(), "LONGER");
    // The same size, another modification time.
    write(settingsWithName("OTHER1"), 2000);
    EXPECT_EQ(name(), "OTHER1");
    // Another file under the same name.
    ASSERT_EQ(unlink(mPath.c_str()), 0);
    write(settingsWithName("NEWONE"), 2000);
    EXPECT_EQ(name(), "NEWONE");
}

TEST_F(SettingsFileAgainTest, AFileGoneOrBadIsAnErrorEachTime) {
    write(settingsWithName("SIMU"), 1000);
    EXPECT_EQ(name(), "SIMU");
    write("login.name = SIMU\nunknown.setting = 1\n", 3000);
    EXPECT_THROW(name(), sim::host::HostError);
    EXPECT_THROW(name(), sim::host::HostError);
    ASSERT_EQ(unlink(mPath.c_str()), 0);
    EXPECT_THROW(name(), sim::host::HostError);
    // A folder in its place is refused as the reader refuses it.
    ASSERT_EQ(mkdir(mPath.c_str(), 0700), 0);
    EXPECT_THROW(name(), sim::host::HostError);
    rmdir(mPath.c_str());
}

}  // namespace
