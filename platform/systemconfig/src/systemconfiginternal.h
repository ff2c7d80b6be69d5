#pragma once

// Hook of the system configuration stand-in for its test controls and the
// host: what ISystemConfig::Connect gives. Not part of the interface the
// module compiles against.

#include <functional>
#include <memory>

#include "zarn/iface/systemconfig/ISystemConfig.h"

namespace zarn::iface::systemconfig::detail {

using Provider = std::function<std::shared_ptr<ISystemConfig>()>;

// Connect asks the provider from now on; an empty one brings back the local
// configuration.
void setProvider(Provider provider);

}  // namespace zarn::iface::systemconfig::detail
