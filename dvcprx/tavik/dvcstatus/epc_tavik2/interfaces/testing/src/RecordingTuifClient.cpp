/*
 * Journals what the TUIF control link tells its client, one entry per callback under the
 * callback's name. Numbers and flags go through the journal's common text() overloads, while the
 * device power state has an overload of its own that yields enumerator names.
 */
#include "zarn/dvcprx/epc_tavik/testing/RecordingTuifClient.h"

namespace zarn::dvcprx::epc_tavik::testing {

void RecordingTuifClient::onTuifDisconnected(int32_t reason) {
    record("onTuifDisconnected", {text(reason)});
}
void RecordingTuifClient::onTuifConnecting(int32_t reason) {
    record("onTuifConnecting", {text(reason)});
}
void RecordingTuifClient::onTuifConnected() {
    record("onTuifConnected");
}
void RecordingTuifClient::onDevicePowerStateChanged(TuifDeviceState state) {
    // The enum overload is an exact match and wins over the integer ones. Without it the state
    // would silently convert and be recorded as a number.
    record("onDevicePowerStateChanged", {text(state)});
}
void RecordingTuifClient::onDeviceStatusNormalReported() {
    record("onDeviceStatusNormalReported");
}
void RecordingTuifClient::onDeviceStatusComplete() {
    record("onDeviceStatusComplete");
}
void RecordingTuifClient::onEnterBootrom() {
    record("onEnterBootrom");
}
void RecordingTuifClient::onEngineIsRebooting() {
    record("onEngineIsRebooting");
}
void RecordingTuifClient::onRequestRebootViaPowerSwitch() {
    record("onRequestRebootViaPowerSwitch");
}
void RecordingTuifClient::onStartupEvent1(bool value) {
    record("onStartupEvent1", {text(value)});
}
void RecordingTuifClient::onStartupEvent6(int32_t value, const std::string& text) {
    // Qualified because the string parameter hides the text() functions here.
    record("onStartupEvent6", {testing::text(value), text});
}
void RecordingTuifClient::onStartupEvent7() {
    record("onStartupEvent7");
}
void RecordingTuifClient::onStartupEvent8(bool value) {
    record("onStartupEvent8", {text(value)});
}
void RecordingTuifClient::onStartupEvent4(uint32_t value) {
    // The unsigned overload keeps large values positive: 0xFFFFFFFF is recorded as 4294967295, not
    // -1.
    record("onStartupEvent4", {text(value)});
}
void RecordingTuifClient::onStartupEvent5(uint32_t value) {
    record("onStartupEvent5", {text(value)});
}
void RecordingTuifClient::onStartupEvent2(uint32_t value) {
    record("onStartupEvent2", {text(value)});
}
void RecordingTuifClient::onStartupEvent3(uint32_t value) {
    record("onStartupEvent3", {text(value)});
}

std::string text(TuifDeviceState state) {
    // There is no default case, so compilers can warn when a new enumerator has no name here.
    switch (state) {
        case TuifStateLowPower:
            return "TuifStateLowPower";
        case TuifStateEnergySaver:
            return "TuifStateEnergySaver";
        case TuifStateSleep:
            return "TuifStateSleep";
        case TuifStateStandby:
            return "TuifStateStandby";
    }
    // Reached only by a value without an enumerator, which the enum's fixed int32_t type can hold:
    // 7 gives "7".
    return std::to_string(static_cast<int32_t>(state));
}

}  // namespace zarn::dvcprx::epc_tavik::testing
