/*
 * Sets up and tears down a Tuif for tests against an installed fake. The constructor installs the
 * fake and stores the engine address before building the Tuif, link() connects it, and the
 * accessors then read what the fake and the platform capture recorded.
 */
#include "tuiftestsupport.h"

#include "tuifmessagefactory.h"
#include "tuifr742mnp.h"

namespace zarn::testing::tuif {

using zarn::dvcprx::epc_tavik::Tuif;
using zarn::dvcprx::epc_tavik::TuifMessageFactory;
using zarn::dvcprx::epc_tavik::TuifR742MNP;
using zarn::iface::tuifi::testing::FakeTuif;

std::vector<uint8_t> consoleBytes(const std::string& text) {
    const uint32_t n = static_cast<uint32_t>(text.size());
    // Little-endian length, lowest byte first: a 4-character text gives 4, 0, 0, 0 and then its
    // characters.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                  static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

TuifFixture::TuifFixture(FactoryKind kind) : fake(FakeTuif::install()) {
    config.setSetting("engine.address", kEngineAddress);
    if (kind == FactoryKind::R742MNP) {
        tuif = std::make_shared<TuifR742MNP>(client);
    } else {
        tuif = std::make_shared<Tuif>(client, std::make_shared<TuifMessageFactory<Tuif>>());
    }
}

TuifFixture::~TuifFixture() {
    // A Tuif left linked is held by its session: closing the sessions lets it go.
    FakeTuif::uninstall();
    tuif.reset();
}

void TuifFixture::link() {
    tuif->connectIPC();
    // Drops what connecting recorded, so a test sees only what follows the link.
    fake->clearJournal();
    platform.capture().clear();
}

std::shared_ptr<zarn::iface::tuifi::IEventClient> TuifFixture::factory() const {
    auto clients = fake->eventClients(0x0241);
    // Null when no client is registered, so callers must check before using it.
    return clients.empty() ? nullptr : clients.front();
}

std::vector<std::string> TuifFixture::fatals() {
    std::vector<std::string> messages;
    for (const auto& record : platform.capture().fatals()) messages.push_back(record.message);
    return messages;
}

}  // namespace zarn::testing::tuif
