#pragma once

// Hook of the connector stand-in for its test controls and the host: which
// connector IConnector::getConnector gives. Not part of the interface the
// module compiles against.

#include <memory>

#include "zarn/dvcprx/epc_tavik/IConnector.h"

namespace zarn::dvcprx::epc_tavik::detail {

// getConnector gives this connector from now on; an empty owner brings back
// the process default.
void install(std::shared_ptr<IConnector> connector);

}  // namespace zarn::dvcprx::epc_tavik::detail
