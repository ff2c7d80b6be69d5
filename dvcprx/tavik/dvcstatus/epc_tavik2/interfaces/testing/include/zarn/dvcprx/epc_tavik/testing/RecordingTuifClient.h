#pragma once

// The TUIF control link's client, recording every call in its journal
// ("onTuifConnecting 5", "onDevicePowerStateChanged TuifStateStandby").

#include "ITuifClient.h"
#include "zarn/dvcprx/epc_tavik/testing/CallJournal.h"

namespace zarn::dvcprx::epc_tavik::testing {

class RecordingTuifClient : public ITuifClient, public CallJournal {
  public:
    using CallJournal::CallJournal;

    // ITuifClient
    void onTuifDisconnected(int32_t reason) override;
    void onTuifConnecting(int32_t reason) override;
    void onTuifConnected() override;
    void onDevicePowerStateChanged(TuifDeviceState state) override;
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
};

// The state's enumerator name ("TuifStateStandby"); a value outside the
// enumeration as its number.
std::string text(TuifDeviceState state);

}  // namespace zarn::dvcprx::epc_tavik::testing
