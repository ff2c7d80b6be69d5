#pragma once

// Hook of the transfer stand-in for its test controls and the simulator: what
// ITransfer::Connect gives. Not part of the interface the module compiles
// against.

#include <memory>

#include "zarn/iface/transferi/ITransfer.h"
#include "zarn/platform/ServiceProvider.h"

namespace zarn::iface::transferi::detail {

using Provider = zarn::platform::ServiceProvider<ITransfer>::Provider;

// Connect asks the provider from now on; an empty one brings back the
// stand-in's own service.
void setProvider(Provider provider);

}  // namespace zarn::iface::transferi::detail
