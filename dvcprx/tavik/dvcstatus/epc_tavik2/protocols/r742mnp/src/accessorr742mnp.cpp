/*
 * Gives the base Accessor this model's fixed identity: id, event masks and scanner support are
 * constants, while the login device text is looked up through settings::read at each call and is
 * not kept in the object.
 */
#include "accessorr742mnp.h"

#include "modelsettings.h"
#include "zarn/proglibs/trace.h"

namespace zarn::dvcprx::epc_tavik {

AccessorR742MNP::AccessorR742MNP(IAccessorClient& client) : Accessor(client) {
    EPC_TRACE(1, "[ID=%d, IP=%s]", getId(), zarn::proglibs::trace::escaped(getIpAddress()).c_str());
}

std::string AccessorR742MNP::getLoginDevice() const {
    return settings::read(settings::kLoginDevice);
}

int32_t AccessorR742MNP::getId() const {
    return kId;
}

bool AccessorR742MNP::isScannerSupported() const {
    return true;
}

uint32_t AccessorR742MNP::getModelEventMask3() const {
    return kModelEventMask3;
}

uint32_t AccessorR742MNP::getModelEventMask1() const {
    return kModelEventMask1;
}

}  // namespace zarn::dvcprx::epc_tavik
