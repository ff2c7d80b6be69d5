#pragma once

// Hook of the system configuration stand-in for its test controls and the
// host: what ISystemConfig::Connect gives. Not part of the interface the
// module compiles against.

#include <memory>

#include "zarn/iface/systemconfig/ISystemConfig.h"
#include "zarn/platform/ServiceProvider.h"

namespace zarn::iface::systemconfig::detail {

using Provider = zarn::platform::ServiceProvider<ISystemConfig>::Provider;

// Connect asks the provider from now on; an empty one brings back the local
// configuration.
void setProvider(Provider provider);

}  // namespace zarn::iface::systemconfig::detail
