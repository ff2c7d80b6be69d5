#pragma once

// A printer-state client that records every call in its journal
// ("onPowerStateChanged 3").

#include "IPrinterState.h"
#include "zarn/dvcprx/epc_tavik/testing/CallJournal.h"

namespace zarn::dvcprx::epc_tavik::testing {

class RecordingPrinterState : public IPrinterState, public CallJournal {
  public:
    using CallJournal::CallJournal;

    // IPrinterState
    void onPowerStateChanged(int32_t power) override;
    void onTuifConnected() override;
    void onDeviceStatusNormalReported() override;
    void onDeviceStatusComplete() override;
};

}  // namespace zarn::dvcprx::epc_tavik::testing
