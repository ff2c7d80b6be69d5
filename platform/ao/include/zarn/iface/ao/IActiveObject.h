#pragma once

#include <string>

#include "zarn/iface/ao/WorkItem.h"

namespace zarn::iface::ao {

// A named queue served by one thread of its own. Items run one at a time in
// the order they were posted. Releasing the last owner ends the object: work
// not yet started is dropped without running, also when the release happens
// inside one of the object's own items.
class IActiveObject {
  public:
    virtual ~IActiveObject() = default;

    // Takes the item, queues it and returns at once. False when the object no
    // longer accepts work (it is being released) or the item is empty.
    virtual bool post(WorkItem item) = 0;

    // True when called on the object's own thread.
    virtual bool isOwnThread() const = 0;

    virtual const std::string& getName() const = 0;
};

}  // namespace zarn::iface::ao
