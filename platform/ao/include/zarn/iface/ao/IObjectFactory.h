#pragma once

#include <memory>
#include <string>

#include "zarn/iface/ao/IActiveObject.h"

namespace zarn::iface::ao {

// Creates active objects. The process has one factory; GetObjectFactory gives it.
class IObjectFactory {
  public:
    virtual ~IObjectFactory() = default;

    static std::shared_ptr<IObjectFactory> GetObjectFactory();

    virtual std::shared_ptr<IActiveObject> createObject(const std::string& name) = 0;
};

}  // namespace zarn::iface::ao
