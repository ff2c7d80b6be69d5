#pragma once

// Active objects on real threads: one thread per object, serving its queue in
// posting order and sleeping on a condition variable while the queue is empty.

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
