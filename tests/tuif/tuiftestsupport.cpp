#include "tuiftestsupport.h"

#include "tuifmessagefactory.h"
#include "tuifr742mnp.h"

namespace zarn::testing::tuif {

using zarn::dvcprx::epc_tavik::Tuif;
using zarn::dvcprx::epc_tavik::TuifDeviceState;
using zarn::dvcprx::epc_tavik::TuifMessageFactory;
using zarn::dvcprx::epc_tavik::TuifR742MNP;
using zarn::iface::tuifi::testing::FakeTuif;

std::vector<std::string> RecordingClient::lines() const {
    std::lock_guard lock(mMutex);
    std::vector<std::string> lines;
    for (const auto& call : mCalls) lines.push_back(call.line);
    return lines;
}

std::vector<RecordingClient::Call> RecordingClient::calls() const {
    std::lock_guard lock(mMutex);
    return mCalls;
}

void RecordingClient::clear() {
    std::lock_guard lock(mMutex);
    mCalls.clear();
}

void RecordingClient::setListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(mMutex);
    mListener = std::move(listener);
}

void RecordingClient::record(std::string line) {
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back({line, std::this_thread::get_id()});
        listener = mListener;
    }
    if (listener) listener(line);
}

void RecordingClient::onTuifDisconnected(int32_t reason) {
    record("onTuifDisconnected " + std::to_string(reason));
}
void RecordingClient::onTuifConnecting(int32_t reason) {
    record("onTuifConnecting " + std::to_string(reason));
}
void RecordingClient::onTuifConnected() {
    record("onTuifConnected");
}
void RecordingClient::onDevicePowerStateChanged(TuifDeviceState state) {
    record("onDevicePowerStateChanged " + stateName(state));
}
void RecordingClient::onDeviceStatusNormalReported() {
    record("onDeviceStatusNormalReported");
}
void RecordingClient::onDeviceStatusComplete() {
    record("onDeviceStatusComplete");
}
void RecordingClient::onEnterBootrom() {
    record("onEnterBootrom");
}
void RecordingClient::onEngineIsRebooting() {
    record("onEngineIsRebooting");
}
void RecordingClient::onRequestRebootViaPowerSwitch() {
    record("onRequestRebootViaPowerSwitch");
}
void RecordingClient::onStartupEvent1(bool value) {
    record("onStartupEvent1 " + std::to_string(value));
}
void RecordingClient::onStartupEvent6(int32_t value, const std::string& text) {
    record("onStartupEvent6 " + std::to_string(value) + " " + text);
}
void RecordingClient::onStartupEvent7() {
    record("onStartupEvent7");
}
void RecordingClient::onStartupEvent8(bool value) {
    record("onStartupEvent8 " + std::to_string(value));
}
void RecordingClient::onStartupEvent4(uint32_t value) {
    record("onStartupEvent4 " + std::to_string(value));
}
void RecordingClient::onStartupEvent5(uint32_t value) {
    record("onStartupEvent5 " + std::to_string(value));
}
void RecordingClient::onStartupEvent2(uint32_t value) {
    record("onStartupEvent2 " + std::to_string(value));
}
void RecordingClient::onStartupEvent3(uint32_t value) {
    record("onStartupEvent3 " + std::to_string(value));
}

std::string stateName(TuifDeviceState state) {
    switch (state) {
        case zarn::dvcprx::epc_tavik::TuifStateLowPower:
            return "LowPower";
        case zarn::dvcprx::epc_tavik::TuifStateEnergySaver:
            return "EnergySaver";
        case zarn::dvcprx::epc_tavik::TuifStateSleep:
            return "Sleep";
        case zarn::dvcprx::epc_tavik::TuifStateStandby:
            return "Standby";
    }
    return "state " + std::to_string(static_cast<int>(state));
}

std::vector<uint8_t> consoleBytes(const std::string& text) {
    const uint32_t n = static_cast<uint32_t>(text.size());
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
    fake->clearJournal();
    platform.capture().clear();
}

std::shared_ptr<zarn::iface::tuifi::IEventClient> TuifFixture::factory() const {
    auto clients = fake->eventClients(0x0241);
    return clients.empty() ? nullptr : clients.front();
}

std::vector<std::string> TuifFixture::fatals() {
    std::vector<std::string> messages;
    for (const auto& record : platform.capture().fatals()) messages.push_back(record.message);
    return messages;
}

}  // namespace zarn::testing::tuif
