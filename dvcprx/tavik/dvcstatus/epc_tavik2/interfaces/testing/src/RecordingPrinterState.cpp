/*
 * Journals the printer-state callbacks under their own names.
 */
#include "zarn/dvcprx/epc_tavik/testing/RecordingPrinterState.h"

namespace zarn::dvcprx::epc_tavik::testing {

void RecordingPrinterState::onPowerStateChanged(int32_t power) {
    // The power value is kept as its number, so sleep reads "onPowerStateChanged 3".
    record("onPowerStateChanged", {text(power)});
}
void RecordingPrinterState::onTuifConnected() {
    record("onTuifConnected");
}
void RecordingPrinterState::onDeviceStatusNormalReported() {
    record("onDeviceStatusNormalReported");
}
void RecordingPrinterState::onDeviceStatusComplete() {
    record("onDeviceStatusComplete");
}

}  // namespace zarn::dvcprx::epc_tavik::testing
