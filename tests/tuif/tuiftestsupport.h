#pragma once

// Shared pieces of the TUIF control link's tests: the recording client, and a
// Tuif on the deterministic platform with the TUIF library's fake and made-up
// settings.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tuif.h"
#include "zarn/dvcprx/epc_tavik/testing/RecordingTuifClient.h"
#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"
#include "zarn/iface/tuifi/testing/FakeTuif.h"
#include "zarn/testing/deterministicplatform.h"

namespace zarn::testing::tuif {

// The engine's address in the test settings; made up, on the loopback net.
inline constexpr const char* kEngineAddress = "127.0.0.7";

// The client of the tests: every call in its journal, with its thread.
using RecordingClient = zarn::dvcprx::epc_tavik::testing::RecordingTuifClient;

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
