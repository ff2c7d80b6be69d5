#pragma once

// The R742MNP model's TUIF control link: the generic link with the model's
// engine message factory, whose low-power and sleep commands carry the
// model's variant.

#include <memory>

#include "ITuifClient.h"
#include "tuif.h"
#include "tuifmessagefactory.h"
#include "zarn/iface/tuifi/Tuif.h"

namespace zarn::dvcprx::epc_tavik {

class TuifR742MNP : public Tuif {
  public:
    // The client must outlive the Tuif.
    explicit TuifR742MNP(ITuifClient& client);
};

// The R742MNP engine's message factory: the power-level commands set the field
// at offset 4 to 2.
class ReallyRebootMessageFactory : public TuifMessageFactory<TuifR742MNP> {
  public:
    static constexpr uint16_t kPowerLevelVariant = 2;

    // ITuifMessageFactory
    void sendToLowPower(std::shared_ptr<zarn::iface::tuifi::ISession> session) override;
    void sendToSleep(std::shared_ptr<zarn::iface::tuifi::ISession> session) override;
};

}  // namespace zarn::dvcprx::epc_tavik
