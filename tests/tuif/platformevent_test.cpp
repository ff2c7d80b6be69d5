// The module's event path against an engine event as the platform's TUIF
// library gives it: an IEvent of this file that implements getSuid and getData
// and nothing else, handed to the factory the session registered. A power
// event and a boot-ROM console event reach the client; an event decoded while
// another is being read gets words of its own and both are decoded.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tuiftestsupport.h"

namespace zarn::testing::tuif {
namespace {

// An engine event with the platform's two operations only. getData fills the
// words given, as the platform's library does, and can run a step while it
// is reading (to deliver a second event meanwhile).
class PlatformEvent final : public zarn::iface::tuifi::IEvent {
  public:
    PlatformEvent(uint32_t suid, const std::vector<uint8_t>& bytes) : mSuid(suid), mBytes(bytes) {}

    uint32_t getSuid() const override { return mSuid; }
    void getData(std::vector<uint32_t>& words, uint32_t& byteCount) const override {
        if (whileReading) whileReading();
        words.assign((mBytes.size() + 3) / 4, 0);
        if (!mBytes.empty()) std::memcpy(words.data(), mBytes.data(), mBytes.size());
        byteCount = static_cast<uint32_t>(mBytes.size());
        ++reads;
    }

    std::function<void()> whileReading;
    mutable int reads = 0;

  private:
    const uint32_t mSuid;
    const std::vector<uint8_t> mBytes;
};

TEST(PlatformEventTest, PowerAndConsoleEventsReachTheClient) {
    TuifFixture f;
    f.link();
    auto power = std::make_shared<PlatformEvent>(0x0241, std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00});
    auto console = std::make_shared<PlatformEvent>(0x5700, consoleBytes("DLM,+++ REBOOT +++\r\n"));
    auto standby = std::make_shared<PlatformEvent>(0x0241, std::vector<uint8_t>{0x03, 0x00, 0x00, 0x00});

    f.factory()->eventNotify(power);
    f.factory()->eventNotify(console);
    f.factory()->eventNotify(standby);
    f.platform.runUntilIdle();

    EXPECT_EQ(f.client.lines(),
              (std::vector<std::string>{"onDevicePowerStateChanged TuifStateSleep", "onEngineIsRebooting",
                                        "onDevicePowerStateChanged TuifStateStandby"}));
    EXPECT_TRUE(f.fatals().empty());
    EXPECT_EQ(power->reads, 1);
    EXPECT_EQ(console->reads, 1);
    EXPECT_EQ(standby->reads, 1);
}

// The library may deliver a second event while the factory is still reading
// the first (on another thread; here from within the first's getData): the
// second does not share the words being read.
TEST(PlatformEventTest, AnEventDecodedWhileAnotherIsReadGetsWordsOfItsOwn) {
    TuifFixture f;
    f.link();
    auto factory = f.factory();
    auto sleep = std::make_shared<PlatformEvent>(0x0241, std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00});
    auto lowPower = std::make_shared<PlatformEvent>(0x0241, std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00});
    auto energySaver = std::make_shared<PlatformEvent>(0x0241, std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00});
    bool delivered = false;
    sleep->whileReading = [&] {
        if (delivered) return;
        delivered = true;
        factory->eventNotify(lowPower);
    };

    factory->eventNotify(sleep);
    factory->eventNotify(energySaver);  // the factory's words are free again
    f.platform.runUntilIdle();

    EXPECT_EQ(f.client.lines(), (std::vector<std::string>{"onDevicePowerStateChanged TuifStateLowPower",
                                                          "onDevicePowerStateChanged TuifStateSleep",
                                                          "onDevicePowerStateChanged TuifStateEnergySaver"}));
    EXPECT_TRUE(f.fatals().empty());
}

}  // namespace
}  // namespace zarn::testing::tuif
