#pragma once

namespace zarn::iface {

// Common root of the platform's reference-counted interfaces: only a virtual
// destructor, so that an owner of any interface can release the object.
class IReference {
  public:
    virtual ~IReference() = default;
};

}  // namespace zarn::iface
