#include "Confirmations.h"

#include <algorithm>

#include "zarn/platform/Trail.h"

namespace zarn::iface::pri2::detail {

Confirmations& Confirmations::instance() {
    // Never destroyed: a module may confirm from its own thread while the
    // process is already running its static destructors.
    static Confirmations* confirmations = new Confirmations;
    return *confirmations;
}

void Confirmations::add(const std::string& moduleName, Phase phase) {
    zarn::platform::trail::add("pri2", line(moduleName, phase));
    std::function<void(const std::string&, Phase)> listener;
    {
        std::lock_guard lock(mMutex);
        listener = mListener;
    }
    // The listener is told before anyone waiting for the confirmation sees
    // it: the framework goes on (unloads the library, say) as soon as it
    // holds it, and what the listener records of the moment must be done by
    // then, not race with it on the module's thread.
    if (listener) listener(moduleName, phase);
    {
        std::lock_guard lock(mMutex);
        mEntries.push_back({moduleName, phase});
    }
    mChanged.notify_all();
}

void Confirmations::setListener(std::function<void(const std::string&, Phase)> listener) {
    std::lock_guard lock(mMutex);
    mListener = std::move(listener);
}

std::vector<std::string> Confirmations::lines() const {
    std::lock_guard lock(mMutex);
    std::vector<std::string> result;
    result.reserve(mEntries.size());
    for (const auto& entry : mEntries) {
        result.push_back(line(entry.moduleName, entry.phase));
    }
    return result;
}

void Confirmations::clear() {
    std::lock_guard lock(mMutex);
    mEntries.clear();
}

bool Confirmations::waitFor(const std::string& moduleName, Phase phase, size_t count,
                            std::chrono::milliseconds timeout) {
    std::unique_lock lock(mMutex);
    // A look without a wait (the virtual clock asks after each step) enters
    // no timed wait: that would be a system call each time.
    if (timeout.count() <= 0) return countLocked(moduleName, phase) >= count;
    return mChanged.wait_for(lock, timeout, [&] { return countLocked(moduleName, phase) >= count; });
}

size_t Confirmations::countLocked(const std::string& moduleName, Phase phase) const {
    return static_cast<size_t>(std::count_if(mEntries.begin(), mEntries.end(), [&](const Entry& entry) {
        return entry.phase == phase && entry.moduleName == moduleName;
    }));
}

std::string line(const std::string& moduleName, Phase phase) {
    return std::string("confirm ") + toString(phase) + " " + moduleName;
}

}  // namespace zarn::iface::pri2::detail
