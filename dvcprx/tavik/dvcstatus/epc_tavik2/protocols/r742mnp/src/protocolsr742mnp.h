#pragma once

// The module object of the R742MNP engine: the generic module with the
// model's accessor link, TUIF control link and board.

#include <memory>
#include <string>

#include "protocolsgeneric.h"

namespace zarn::dvcprx::epc_tavik {

class ProtocolsR742MNP : public Protocols {
  public:
    explicit ProtocolsR742MNP(const std::string& activeObjectName);

  protected:
    // Protocols
    std::shared_ptr<Accessor> createAccessor() override;
    std::shared_ptr<Tuif> createTuif() override;
    std::shared_ptr<Board> createBoard() override;
};

}  // namespace zarn::dvcprx::epc_tavik
