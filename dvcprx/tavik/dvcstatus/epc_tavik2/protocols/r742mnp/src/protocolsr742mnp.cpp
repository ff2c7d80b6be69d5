/*
 * Chooses the model's parts for the generic module through three factory methods. The accessor and
 * the TUIF link receive this object itself, by reference, as their client; the board needs none.
 */
#include "protocolsr742mnp.h"

#include "accessorr742mnp.h"
#include "boardr742mnp.h"
#include "tuifr742mnp.h"

namespace zarn::dvcprx::epc_tavik {

ProtocolsR742MNP::ProtocolsR742MNP(const std::string& activeObjectName) : Protocols(activeObjectName) {}

std::shared_ptr<Accessor> ProtocolsR742MNP::createAccessor() {
    return std::make_shared<AccessorR742MNP>(static_cast<IAccessorClient&>(*this));
}

std::shared_ptr<Tuif> ProtocolsR742MNP::createTuif() {
    return std::make_shared<TuifR742MNP>(static_cast<ITuifClient&>(*this));
}

std::shared_ptr<Board> ProtocolsR742MNP::createBoard() {
    return std::make_shared<BoardR742MNP>();
}

}  // namespace zarn::dvcprx::epc_tavik
