#pragma once

// Hook of the accessor service stand-in for its test controls and the
// simulator: what IAccessor::Connect gives. Not part of the interface the
// module compiles against.

#include <memory>

#include "zarn/iface/accessori/Accessor.h"
#include "zarn/platform/ServiceProvider.h"

namespace zarn::iface::accessori::detail {

using Provider = zarn::platform::ServiceProvider<IAccessor>::Provider;

// Connect asks the provider from now on; an empty one brings back the
// stand-in's own service.
void setProvider(Provider provider);

}  // namespace zarn::iface::accessori::detail
