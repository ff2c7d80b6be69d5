#pragma once

// Hook of the transfer stand-in for its test controls and the simulator: what
// ITransfer::Connect gives. Not part of the interface the module compiles
// against.

#include <functional>
#include <memory>

#include "zarn/iface/transferi/ITransfer.h"

namespace zarn::iface::transferi::detail {

using Provider = std::function<std::shared_ptr<ITransfer>()>;

// Connect asks the provider from now on; an empty one brings back the
// stand-in's own service.
void setProvider(Provider provider);

}  // namespace zarn::iface::transferi::detail
