/*
 * Installs the model's message factory in the generic TUIF link. Low power and sleep share one
 * sending path, sendPowerLevel, and differ only in the request they pass.
 */
#include "tuifr742mnp.h"

namespace zarn::dvcprx::epc_tavik {

TuifR742MNP::TuifR742MNP(ITuifClient& client)
    : Tuif(client, std::make_shared<ReallyRebootMessageFactory>()) {}

void ReallyRebootMessageFactory::sendToLowPower(std::shared_ptr<zarn::iface::tuifi::ISession> session) {
    sendPowerLevel(session, kRequestLowPower, kPowerLevelVariant);
}

void ReallyRebootMessageFactory::sendToSleep(std::shared_ptr<zarn::iface::tuifi::ISession> session) {
    sendPowerLevel(session, kRequestSleep, kPowerLevelVariant);
}

}  // namespace zarn::dvcprx::epc_tavik
