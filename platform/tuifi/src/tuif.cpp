#include <mutex>

#include "tuiflibrary.h"
#include "zarn/iface/tuifi/Tuif.h"
#include "zarn/platform/Trail.h"

namespace zarn::iface::tuifi {

namespace {

struct LibrarySlot {
    std::mutex mutex;
    std::shared_ptr<detail::Library> library;
};

// Never destroyed: the module may still connect while statics go away.
LibrarySlot& slot() {
    static LibrarySlot* s = new LibrarySlot;
    return *s;
}

}  // namespace

void detail::setProcessLibrary(std::shared_ptr<Library> library) {
    LibrarySlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.library = std::move(library);
}

std::shared_ptr<detail::Library> detail::processLibrary() {
    LibrarySlot& s = slot();
    std::lock_guard lock(s.mutex);
    // Also reached after setProcessLibrary was given an empty owner.
    if (!s.library) s.library = std::make_shared<Library>();
    return s.library;
}

std::shared_ptr<ITuif> ITuif::Connect() {
    auto library = detail::processLibrary();
    library->record("Connect", "Connect");
    if (library->failConnect()) {
        zarn::platform::trail::add("tuif", "Connect -> fails");
        return nullptr;
    }
    return library;
}

}  // namespace zarn::iface::tuifi
