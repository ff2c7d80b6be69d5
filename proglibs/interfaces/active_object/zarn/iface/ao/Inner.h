#pragma once

#include <memory>
#include <utility>

#include "zarn/iface/ao/IActiveObject.h"
#include "zarn/proglibs/trace.h"

namespace zarn::iface::ao {

// Binds a component's mutable data to the component's active object: the data
// may be read and written only by work running on that object. Every access
// goes through get, which checks the binding and the thread.
template <class T>
class Inner {
  public:
    explicit Inner(std::shared_ptr<IActiveObject> activeObject, T data = T{})
        : mActiveObject(std::move(activeObject)), mData(std::move(data)) {}

    Inner(const Inner&) = delete;
    Inner& operator=(const Inner&) = delete;

    // The data. A failed check is reported and the data is still given, as
    // every fatal report lets the caller go on. The checks stay in get itself
    // so that a report names the access that failed.
    T* get() {
        if (!mActiveObject) {
            EPC_FATAL("The inner data is not associated with an active object.");
        } else if (!mActiveObject->isOwnThread()) {
            EPC_FATAL("Illegal access: active object thread required");
        }
        return &mData;
    }
    T* operator->() { return get(); }

  private:
    std::shared_ptr<IActiveObject> mActiveObject;
    T mData;
};

}  // namespace zarn::iface::ao
