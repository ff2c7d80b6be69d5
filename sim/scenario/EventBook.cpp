#include "EventBook.h"

#include <algorithm>

namespace sim::scenario {

bool matches(const EventPattern& pattern, const Event& event) {
    if (pattern.client != event.client || pattern.event != event.name) return false;
    if (pattern.args.size() > event.args.size()) return false;
    return std::equal(pattern.args.begin(), pattern.args.end(), event.args.begin());
}

void EventBook::add(Event event) {
    {
        std::lock_guard lock(mMutex);
        list(event.client).push_back(std::move(event));
    }
    mChanged.notify_all();
}

std::optional<Event> EventBook::expect(const EventPattern& pattern, Clock::time_point deadline) {
    std::unique_lock lock(mMutex);
    auto& events = list(pattern.client);
    size_t searched = 0;
    for (;;) {
        for (; searched < events.size(); ++searched) {
            if (matches(pattern, events[searched])) {
                Event found = events[searched];
                events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(searched) + 1);
                return found;
            }
        }
        if (mInterrupted || Clock::now() >= deadline) return std::nullopt;
        mChanged.wait_until(lock, deadline);
    }
}

std::optional<Event> EventBook::expectNone(const EventPattern& pattern, Clock::time_point deadline) {
    std::unique_lock lock(mMutex);
    auto& events = list(pattern.client);
    size_t searched = 0;
    for (;;) {
        for (; searched < events.size(); ++searched) {
            if (matches(pattern, events[searched])) return events[searched];
        }
        if (mInterrupted || Clock::now() >= deadline) return std::nullopt;
        mChanged.wait_until(lock, deadline);
    }
}

bool EventBook::waitUntil(Clock::time_point deadline) {
    std::unique_lock lock(mMutex);
    mChanged.wait_until(lock, deadline, [&] { return mInterrupted; });
    return !mInterrupted;
}

void EventBook::interrupt() {
    {
        std::lock_guard lock(mMutex);
        mInterrupted = true;
    }
    mChanged.notify_all();
}

bool EventBook::interrupted() const {
    std::lock_guard lock(mMutex);
    return mInterrupted;
}

std::vector<Event> EventBook::pending(Client client) const {
    std::lock_guard lock(mMutex);
    const auto& events = mPending[static_cast<int>(client)];
    return {events.begin(), events.end()};
}

}  // namespace sim::scenario
