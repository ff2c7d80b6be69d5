#pragma once

#include <cstdint>

// The state vocabularies shared with the client modules.
#include "StateVocabularies.h"

namespace zarn::dvcprx::epc_tavik {

// Implemented by the printer-state client module: the engine's power state and
// status as the printer sees them.
class IPrinterState {
  public:
    virtual ~IPrinterState() = default;

    // Printer power value: 1 low power or energy saver, 3 sleep, 4 standby,
    // 5 unknown.
    virtual void onPowerStateChanged(int32_t power) = 0;
    virtual void onTuifConnected() = 0;
    virtual void onDeviceStatusNormalReported() = 0;
    virtual void onDeviceStatusComplete() = 0;
};

}  // namespace zarn::dvcprx::epc_tavik
