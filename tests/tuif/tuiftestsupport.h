#pragma once

// Shared pieces of the TUIF control link's tests: a client that records every
// call with its thread, and a Tuif on the deterministic platform with the TUIF
// library's fake and made-up settings.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ITuifClient.h"
#include "tuif.h"
#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"
#include "zarn/iface/tuifi/testing/FakeTuif.h"
#include "zarn/testing/deterministicplatform.h"

namespace zarn::testing::tuif {

// The engine's address in the test settings; made up, on the loopback net.
inline constexpr const char* kEngineAddress = "127.0.0.7";

// One line per call ("onTuifConnecting 5", "onDevicePowerStateChanged
// Standby"), safe to call from any thread.
class RecordingClient : public zarn::dvcprx::epc_tavik::ITuifClient {
  public:
    struct Call {
        std::string line;
        std::thread::id thread;
    };

    std::vector<std::string> lines() const;
    std::vector<Call> calls() const;
    void clear();
    // Told of every call after it was recorded, on the caller's thread.
    void setListener(std::function<void(const std::string&)> listener);

    void onTuifDisconnected(int32_t reason) override;
    void onTuifConnecting(int32_t reason) override;
    void onTuifConnected() override;
    void onDevicePowerStateChanged(zarn::dvcprx::epc_tavik::TuifDeviceState state) override;
    void onDeviceStatusNormalReported() override;
    void onDeviceStatusComplete() override;
    void onEnterBootrom() override;
    void onEngineIsRebooting() override;
    void onRequestRebootViaPowerSwitch() override;
    void onStartupEvent1(bool value) override;
    void onStartupEvent6(int32_t value, const std::string& text) override;
    void onStartupEvent7() override;
    void onStartupEvent8(bool value) override;
    void onStartupEvent4(uint32_t value) override;
    void onStartupEvent5(uint32_t value) override;
    void onStartupEvent2(uint32_t value) override;
    void onStartupEvent3(uint32_t value) override;

  private:
    void record(std::string line);

    mutable std::mutex mMutex;
    std::vector<Call> mCalls;
    std::function<void(const std::string&)> mListener;
};

// The state's name as the tests expect it in client lines.
std::string stateName(zarn::dvcprx::epc_tavik::TuifDeviceState state);

// The data of a boot-ROM console event: the text's length, then the text.
std::vector<uint8_t> consoleBytes(const std::string& text);

enum class FactoryKind { Generic, R742MNP };

// A Tuif on the deterministic platform, with the TUIF library's fake
// installed and the engine at kEngineAddress. Not linked until the test says.
struct TuifFixture {
    explicit TuifFixture(FactoryKind kind = FactoryKind::R742MNP);
    ~TuifFixture();

    // connectIPC, then a fresh journal and capture.
    void link();
    // The factory as the session sees it: the client registered for YS_POWER.
    std::shared_ptr<zarn::iface::tuifi::IEventClient> factory() const;
    std::vector<std::string> journal() const { return fake->journal(); }
    // Fatal report messages, in order.
    std::vector<std::string> fatals();

    DeterministicPlatform platform;
    zarn::iface::systemconfig::testing::FakeSystemConfig config;
    std::shared_ptr<zarn::iface::tuifi::testing::FakeTuif> fake;
    RecordingClient client;
    std::shared_ptr<zarn::dvcprx::epc_tavik::Tuif> tuif;
};

}  // namespace zarn::testing::tuif
