/*
 * Turns each controller-state callback into one journal entry named after the callback, with its
 * arguments converted by the text() overloads. Nothing is interpreted or filtered, so the journal
 * shows the calls as they came in. Tests compare these strings, so a changed operation name breaks
 * their expectations.
 */
#include "zarn/dvcprx/epc_tavik/testing/RecordingControllerState.h"

namespace zarn::dvcprx::epc_tavik::testing {

void RecordingControllerState::onEngineUnreachable() {
    record("onEngineUnreachable");
}
void RecordingControllerState::onEngineReachable() {
    record("onEngineReachable");
}
void RecordingControllerState::onTuifDisconnected(int32_t reason) {
    record("onTuifDisconnected", {text(reason)});
}
void RecordingControllerState::onTuifConnecting(int32_t reason) {
    record("onTuifConnecting", {text(reason)});
}
void RecordingControllerState::onTuifConnected() {
    record("onTuifConnected");
}
void RecordingControllerState::onEnterBootrom() {
    record("onEnterBootrom");
}
void RecordingControllerState::onEngineIsRebooting() {
    record("onEngineIsRebooting");
}
void RecordingControllerState::onRequestRebootViaPowerSwitch() {
    record("onRequestRebootViaPowerSwitch");
}
void RecordingControllerState::onAccessorConnected() {
    record("onAccessorConnected");
}
void RecordingControllerState::onAccessorDisconnected() {
    record("onAccessorDisconnected");
}
void RecordingControllerState::onPlugAndPlayEvent(int32_t event) {
    record("onPlugAndPlayEvent", {text(event)});
}
void RecordingControllerState::onPlugAndPlayCommitted(bool committed) {
    // The bool overload gives "true" or "false", not 1 or 0.
    record("onPlugAndPlayCommitted", {text(committed)});
}
void RecordingControllerState::onStartupEvent6(int32_t value, const std::string& text) {
    // The qualified name reaches the function that the parameter hides. The string is stored
    // unchanged as its own argument: value 5 with "a b" reads "onStartupEvent6 5 a b" as a line,
    // while the entry still holds two arguments.
    record("onStartupEvent6", {testing::text(value), text});
}
void RecordingControllerState::onStartupEvent7() {
    record("onStartupEvent7");
}
void RecordingControllerState::onStartupEvent1(bool value) {
    record("onStartupEvent1", {text(value)});
}
void RecordingControllerState::onStartupEvent8(bool value) {
    record("onStartupEvent8", {text(value)});
}

}  // namespace zarn::dvcprx::epc_tavik::testing
