#pragma once

// The R742MNP engine's identity on the accessor link: its device identifier,
// its login device text, its scanner and the model's own event-notification
// bits.

#include <cstdint>
#include <string>

#include "accessor.h"

namespace zarn::dvcprx::epc_tavik {

class AccessorR742MNP : public Accessor {
  public:
    static constexpr int32_t kId = 60;
    static constexpr uint32_t kModelEventMask1 = 0x02000000;
    static constexpr uint32_t kModelEventMask3 = 0x10000000;

    explicit AccessorR742MNP(IAccessorClient& client);

    // Accessor
    std::string getLoginDevice() const override;
    int32_t getId() const override;
    bool isScannerSupported() const override;
    uint32_t getModelEventMask3() const override;
    uint32_t getModelEventMask1() const override;
};

}  // namespace zarn::dvcprx::epc_tavik
