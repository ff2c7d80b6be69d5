#pragma once

// Active objects on real threads: one thread per object, serving its queue in
// posting order. A thread that has just run work watches its queue briefly,
// then sleeps on a futex until work is posted; an idle object never wakes.

#include <memory>
#include <string>

#include "zarn/iface/ao/IObjectFactory.h"

namespace zarn::iface::ao::detail {

class RealObjectFactory : public IObjectFactory {
  public:
    // IObjectFactory
    std::shared_ptr<IActiveObject> createObject(const std::string& name) override;
};

}  // namespace zarn::iface::ao::detail
