/*
 * Gives the whole process one factory, chosen under a mutex: the installed one if set, otherwise a
 * default built at first request.
 */
#include <mutex>

#include "aointernal.h"
#include "realactiveobject.h"
#include "zarn/iface/ao/IObjectFactory.h"

namespace zarn::iface::ao {
namespace {

struct FactorySlot {
    std::mutex mutex;
    std::shared_ptr<IObjectFactory> installed;
    std::shared_ptr<IObjectFactory> real;
};

// Never destroyed: objects may be created by static owners while the process
// ends.
FactorySlot& slot() {
    static FactorySlot* s = new FactorySlot;
    return *s;
}

}  // namespace

std::shared_ptr<IObjectFactory> IObjectFactory::GetObjectFactory() {
    FactorySlot& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.installed) return s.installed;
    // Kept even while another factory is installed, so clearing that one brings back this same
    // object.
    if (!s.real) s.real = std::make_shared<detail::RealObjectFactory>();
    return s.real;
}

void detail::setProcessFactory(std::shared_ptr<IObjectFactory> factory) {
    FactorySlot& s = slot();
    std::lock_guard lock(s.mutex);
    // May destroy the previous factory with the mutex held, so its destructor must not call
    // GetObjectFactory.
    s.installed = std::move(factory);
}

}  // namespace zarn::iface::ao
