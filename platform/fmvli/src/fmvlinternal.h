#pragma once

// Hook of the FMVL stand-in for its test controls and the simulator: what
// IFmvl::Connect gives. Not part of the interface the module compiles against.

#include <memory>

#include "zarn/iface/fmvli/IFmvl.h"
#include "zarn/platform/ServiceProvider.h"

namespace zarn::iface::fmvli::detail {

using Provider = zarn::platform::ServiceProvider<IFmvl>::Provider;

// Connect asks the provider from now on; an empty one brings back the
// stand-in's own service.
void setProvider(Provider provider);

}  // namespace zarn::iface::fmvli::detail
