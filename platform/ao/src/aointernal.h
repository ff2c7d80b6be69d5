#pragma once

// Hook of the active-object library for its test controls and the host: which
// factory GetObjectFactory gives. Not part of the interface the module uses.

#include <memory>

#include "zarn/iface/ao/IObjectFactory.h"

namespace zarn::iface::ao::detail {

// Makes the factory the process's one; an empty owner brings back the default
// factory of real threads.
void setProcessFactory(std::shared_ptr<IObjectFactory> factory);

}  // namespace zarn::iface::ao::detail
