#pragma once

// Hook of the accessor service stand-in for its test controls and the
// simulator: what IAccessor::Connect gives. Not part of the interface the
// module compiles against.

#include <functional>
#include <memory>

#include "zarn/iface/accessori/Accessor.h"

namespace zarn::iface::accessori::detail {

using Provider = std::function<std::shared_ptr<IAccessor>()>;

// Connect asks the provider from now on; an empty one brings back the
// stand-in's own service.
void setProvider(Provider provider);

}  // namespace zarn::iface::accessori::detail
