#pragma once

#include <cstdint>

namespace zarn::dvcprx::epc_tavik {

// The engine's power state as the TUIF control link reports it. The engine's
// own power levels are numbered differently; the message factory maps them.
enum TuifDeviceState : int32_t {
    TuifStateLowPower = 0,
    TuifStateEnergySaver = 1,
    TuifStateSleep = 2,
    TuifStateStandby = 3,
};

}  // namespace zarn::dvcprx::epc_tavik
